// The source and build folders this program was built from, as absolute
// paths. Tests, test peers and tools find their data files through them from
// whatever folder they are started in. Only one small generated file of each
// build holds the folders, so that every other file compiles to the same
// object in any checkout (a compiler cache shares it between clones).
#pragma once

#include <string>
#include <string_view>

namespace plat::build_tree {

// "<source folder>/<relative>" (the folder itself when relative is empty).
std::string SourcePath(std::string_view relative = {});
// "<build folder>/<relative>" (the folder itself when relative is empty).
std::string BuildPath(std::string_view relative = {});

}  // namespace plat::build_tree
