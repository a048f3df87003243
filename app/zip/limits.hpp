// How much a ZIP archive may make Tolvane read, so that a crafted file (a "zip bomb") cannot
// exhaust memory, while the largest real project files still open.
//
// Every limit is checked when the archive's directory is read, before any entry is inflated, on
// the sizes the directory declares; inflating then stops the moment an entry's output passes its
// declared size. So no declared size is trusted beyond these caps, and no actual size beyond its
// declared one.
#pragma once

#include <cstdint>

namespace tolvane::zip {

struct ZipLimits {
  // Entries in one archive. Real projects hold from a handful to a few thousand (one mesh file
  // per object, a few thumbnails and settings files per plate); 65 535 is also the most a ZIP
  // without ZIP64 records can hold, so no ordinary writer goes past it.
  std::uint64_t max_entries = 65'535;

  // Uncompressed bytes of one entry. The largest model entries seen in real projects (dense
  // scanned or sculpted meshes) are about 1.7 GB; 3 GiB leaves room above that and still fits in
  // the memory of the desktops the program runs on.
  std::uint64_t max_entry_bytes = 3ull << 30;

  // Uncompressed bytes of all entries together: reading a whole archive holds every entry in
  // memory at once. Room for two meshes at the single-entry cap.
  std::uint64_t max_total_bytes = 6ull << 30;

  // The largest ratio of uncompressed to compressed bytes allowed, for each entry above
  // `ratio_exempt_bytes` and for the archive as a whole once its total passes that size. Mesh
  // XML compresses about 3:1 to 10:1, settings JSON and G-code less than 15:1, images not at
  // all; Deflate can reach 1032:1, which only made-up data does. At 100:1 a 1.7 GB model needs
  // 17 MB of compressed data, ten times less than a real one has, while a small file can no
  // longer claim gigabytes.
  std::uint64_t max_ratio = 100;

  // Entries up to this size are not held to `max_ratio`: small runs of repeated bytes do
  // compress far (an empty plate list, a blank thumbnail), and at this size an entry cannot
  // exhaust memory (the archive-wide ratio and `max_total_bytes` still bound their sum).
  std::uint64_t ratio_exempt_bytes = 16ull << 20;
};

}  // namespace tolvane::zip
