# Writes OUT, a C++ file defining the bytes of IN as qb::NAME (a span).
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" n)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" body "${body}")
math(EXPR bytes "${n} / 2")
file(WRITE "${OUT}" "#include <cstdint>\n#include <span>\nnamespace qb {\nnamespace {\nconst std::uint8_t kBytes[${bytes}] = {\n${body}\n};\n}  // namespace\nstd::span<const std::uint8_t> ${NAME}() { return kBytes; }\n}  // namespace qb\n")
