#pragma once
// The documentation a world or library module writes about itself in its doc comments, kept in
// step with its source: every change of a module's source replaces what it documented before.

#include <string>

namespace vorn::scripting {

// Records the source under the require key and publishes the module's documentation records
// (kind "module", named "modules/<module>/..."), dropping every earlier record of that module
// first, so methods that left the source leave the documentation too. A source without module
// documentation is recorded and publishes nothing.
void register_module_docs(const std::string& key, const std::string& source);

}  // namespace vorn::scripting
