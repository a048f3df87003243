// The one way the ZIP container reports a file it will not read or an entry map it cannot write.
#pragma once

#include <stdexcept>

namespace tolvane::zip {

// A file that is not a ZIP archive, a damaged or unsupported one, one over the reading limits, or
// an entry map that cannot be stored. The message is plain words a user can read ("the archive is
// damaged: entry 3D/3dmodel.model fails its checksum"); callers put the file's name in front.
class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tolvane::zip
