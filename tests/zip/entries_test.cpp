/*
 * Checks the ordered collection of named byte strings that the ZIP reader and writer exchange.
 * Most tests start from the same three entries, change them through set, insert or erase, and then
 * look at both the order and the lookup by name. The two have to agree after every change, since
 * entries are reached by index as well as by name.
 */
#include "zip/entries.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane::zip {
namespace {

using Names = std::vector<std::string>;

ZipEntries three() {
  ZipEntries entries;
  entries.set("[Content_Types].xml", "types");
  entries.set("3D/3dmodel.model", "model");
  entries.set("Metadata/plate_1.png", "png");
  return entries;
}

TEST(ZipEntries, KeepsOrderWhenReplacedAndAppendsNewNamesLast) {
  ZipEntries entries = three();
  entries.set("3D/3dmodel.model", "edited model");
  entries.set("Metadata/model_settings.config", "settings");
  EXPECT_EQ(entries.names(),
            (Names{"[Content_Types].xml", "3D/3dmodel.model", "Metadata/plate_1.png", "Metadata/model_settings.config"}));
  EXPECT_EQ(entries.at("3D/3dmodel.model"), "edited model");
  EXPECT_EQ(entries[3].bytes, "settings");
}

TEST(ZipEntries, InsertNeverReplaces) {
  ZipEntries entries = three();
  std::string bytes = "other";
  EXPECT_FALSE(entries.insert("3D/3dmodel.model", std::move(bytes)));
  // std::move is just a cast, so a refused insert can leave the string whole; reading it
  // afterwards is deliberate.
  EXPECT_EQ(bytes, "other");  // left to the caller
  EXPECT_EQ(entries.at("3D/3dmodel.model"), "model");
  EXPECT_TRUE(entries.insert("3D/Objects/object_1.model", "mesh"));
  EXPECT_EQ(entries.names().back(), "3D/Objects/object_1.model");
}

TEST(ZipEntries, LookupIsByTheExactName) {
  ZipEntries entries = three();
  entries.set("3D\\3dmodel.model", "backslash");
  EXPECT_EQ(entries.size(), 4u);
  EXPECT_EQ(*entries.find("3D\\3dmodel.model"), "backslash");
  EXPECT_EQ(entries.find("3d/3dmodel.model"), nullptr);
  EXPECT_THROW(entries.at("missing"), std::out_of_range);
}

TEST(ZipEntries, EraseKeepsTheOthersInOrderAndFindable) {
  ZipEntries entries = three();
  EXPECT_TRUE(entries.erase("[Content_Types].xml"));
  EXPECT_FALSE(entries.erase("[Content_Types].xml"));
  EXPECT_EQ(entries.names(), (Names{"3D/3dmodel.model", "Metadata/plate_1.png"}));
  // The index of every later entry moved with it.
  EXPECT_EQ(entries.at("Metadata/plate_1.png"), "png");
  // Replacing after an erase must hit the shifted position 1; a stale index would write to the
  // wrong entry or past the end.
  entries.set("Metadata/plate_1.png", "new png");
  EXPECT_EQ(entries[1].bytes, "new png");
}

TEST(ZipEntries, MovesLargeBytesInWithoutCopying) {
  ZipEntries entries;
  // A megabyte is far beyond what a string keeps inside itself, so moving it hands over the heap
  // block and the address stays the same. A short string's address would change even when moved.
  std::string mesh(1 << 20, 'v');
  const char* storage = mesh.data();
  entries.set("3D/3dmodel.model", std::move(mesh));
  EXPECT_EQ(entries.find("3D/3dmodel.model")->data(), storage);
}

}  // namespace
}  // namespace tolvane::zip
