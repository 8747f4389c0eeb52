# Writes OUTPUT, a C++ source holding every file of the list FILES as a byte
# array, and PageFiles(), their table: name, bytes and an ETag (the first 16
# hex digits of the file's SHA-256, quoted).
set(arrays "")
set(rows "")
set(index 0)
foreach(path IN LISTS FILES)
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" hex HEX)
  file(SHA256 "${path}" digest)
  string(SUBSTRING "${digest}" 0 16 etag)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "alignas(8) const unsigned char kFile${index}[] = {${bytes}0};\n")
  string(APPEND rows "    {\"${name}\", {reinterpret_cast<const char*>(kFile${index}), ${size}}, \"\\\"${etag}\\\"\"},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new"
"// Made from the files of web/ by embed_files.cmake at build time.
#include \"page/page_files.h\"

namespace keldane {
namespace {
${arrays}
const PageFile kFiles[] = {
${rows}    {{}, {}, {}},
};
}  // namespace

std::span<const PageFile> PageFiles() { return std::span(kFiles, ${index}); }

}  // namespace keldane
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
