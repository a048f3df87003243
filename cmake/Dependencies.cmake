# Every dependency comes from a Debian package (scripts/setup installs them) or, for three.js,
# from the npm registry at the version pinned in package.json.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(EXPAT REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# Whole-buffer Deflate and CRC-32, several times faster than zlib's; zlib still streams.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
if(TOLVANE_TESTS)
  find_package(GTest REQUIRED)
endif()
