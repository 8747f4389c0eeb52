#pragma once

#include <span>
#include <string_view>

namespace keldane {

// One file of the page the web port serves, as the binary holds it: the
// files of the source tree's web/ folder, built in.
struct PageFile {
  std::string_view name;  // "index.html", "map.js"
  std::string_view body;
  std::string_view etag;  // quoted, as the ETag header carries it
};

// Every file of the page.
std::span<const PageFile> PageFiles();

// The file a request's path names: "/" is index.html, "/name" the file of
// that name; nullptr for any other path.
const PageFile* FindPageFile(std::string_view path);

// The Content-Type of a file, by the extension of its name.
std::string_view ContentTypeOf(std::string_view name);

}  // namespace keldane
