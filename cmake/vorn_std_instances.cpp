// The one copy of what vorn_std_instances.hpp declares.
#include "vorn_std_instances.hpp"

template class std::basic_string<char>;
template std::string std::operator+(const char*, const std::string&);
template std::string std::operator+(char, const std::string&);

template class std::vector<std::string>;
template class std::vector<std::string_view>;
template class std::vector<std::pair<std::string, std::string>>;
template class std::vector<char>;
template class std::vector<unsigned char>;
template class std::vector<std::byte>;
template class std::vector<int>;
template class std::vector<unsigned int>;
template class std::vector<long>;
template class std::vector<unsigned long>;
template class std::vector<float>;
template class std::vector<double>;
template class std::vector<bool>;
