// Opens every compiled batch (VornLibrary.cmake). Under C++20 the standard library no longer
// declares its string instances extern (its shared object lacks the C++20 members), so every
// object generated its own copies of the string members it used, and of the vectors of the
// element types most code keeps; they are instantiated once, in vorn_std_instances.cpp,
// which every batched target links.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern template class std::basic_string<char>;
extern template std::string std::operator+(const char*, const std::string&);
extern template std::string std::operator+(char, const std::string&);

extern template class std::vector<std::string>;
extern template class std::vector<std::string_view>;
extern template class std::vector<std::pair<std::string, std::string>>;
extern template class std::vector<char>;
extern template class std::vector<unsigned char>;
extern template class std::vector<std::byte>;
extern template class std::vector<int>;
extern template class std::vector<unsigned int>;
extern template class std::vector<long>;
extern template class std::vector<unsigned long>;
extern template class std::vector<float>;
extern template class std::vector<double>;
extern template class std::vector<bool>;
