// Opens every compiled batch of a target that links the JSON library (VornLibrary.cmake).
// Without it each of those objects generated its own copy of the JSON value's members, its
// parser for the two usual inputs and its serializer: under the sanitizers that code was an
// eighth of all the code the build generates, nearly every byte of it a duplicate. They are
// instantiated once, in vorn_json_instances.cpp, which every such target links.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
extern template class nlohmann::detail::serializer<nlohmann::json>;
extern template class nlohmann::detail::lexer<
    nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
extern template class nlohmann::detail::parser<
    nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
extern template class nlohmann::detail::lexer<
    nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;
extern template class nlohmann::detail::parser<
    nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;
