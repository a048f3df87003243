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
if(TOLVANE_TESTS)
  find_package(GTest REQUIRED)
endif()
