#pragma once
// The flat surface over the import library: model files from memory in, a scene buffer out.
// Every entry returns 0 on success and 1 on failure; the buffer or the NUL-terminated message
// it hands back is released with vorn_assimp_free. No exception leaves these functions.

#include <cstdint>

extern "C" {

int vorn_assimp_import_files(const char* const* names, const std::uint8_t* const* datas,
                             const std::uint64_t* lengths, std::uint64_t count,
                             const char* main_name, std::uint8_t** out_buffer,
                             std::uint64_t* out_length, char** out_error);

int vorn_assimp_import_memory(const std::uint8_t* data, std::uint64_t length, const char* hint,
                              std::uint8_t** out_buffer, std::uint64_t* out_length,
                              char** out_error);

void vorn_assimp_free(void* pointer);
}
