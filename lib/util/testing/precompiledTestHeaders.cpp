// The owner of the test binaries' shared precompiled header (see
// lib/util/CMakeLists.txt). It holds no test: GoogleTest's own main runs none.
