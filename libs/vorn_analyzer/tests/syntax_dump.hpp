#pragma once
// A compact text form of syntax trees, so a test states the expected tree in one line.

#include <string>

#include "vorn_analyzer/syntax.hpp"

namespace vorn::analyzer::testing {

std::string dump(const Expr& e);
std::string dump(const TypeExpr& t);
std::string dump(const Stmt& s);
std::string dump(const Block& b);

}  // namespace vorn::analyzer::testing
