# Compresses every file of the page build with Brotli and writes a C++ source
# that embeds the compressed bytes (by .incbin, so multi-megabyte scripts cost
# the compiler nothing) with the table the shell serves from. Quality 9 takes
# a tenth of the time of 11 on the multi-megabyte script for a seventh more bytes.
# Usage: cmake -DUI_DIR=... -DWORK_DIR=... -DOUT=... -DBROTLI=... -P shell_embed.cmake
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE files RELATIVE ${UI_DIR} ${UI_DIR}/*)
list(SORT files)
if(NOT "index.html" IN_LIST files)
  message(FATAL_ERROR "the page build produced no index.html in ${UI_DIR}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(asm "")
set(decls "")
set(table "")
set(i 0)
foreach(rel IN LISTS files)
  set(src ${UI_DIR}/${rel})
  set(br ${WORK_DIR}/${i}.br)
  execute_process(COMMAND ${BROTLI} --force --quality=9 --output=${br} ${src} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${src}")
  endif()
  file(SIZE ${src} raw_size)
  file(SIZE ${br} size)
  file(SHA256 ${br} digest)

  get_filename_component(ext ${rel} LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(mime "application/octet-stream")
  if(ext STREQUAL ".html")
    set(mime "text/html; charset=utf-8")
  elseif(ext STREQUAL ".js" OR ext STREQUAL ".mjs")
    set(mime "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(mime "text/css; charset=utf-8")
  elseif(ext STREQUAL ".svg")
    set(mime "image/svg+xml")
  elseif(ext STREQUAL ".png")
    set(mime "image/png")
  elseif(ext STREQUAL ".woff2")
    set(mime "font/woff2")
  elseif(ext STREQUAL ".woff")
    set(mime "font/woff")
  elseif(ext STREQUAL ".ttf")
    set(mime "font/ttf")
  elseif(ext STREQUAL ".wasm")
    set(mime "application/wasm")
  elseif(ext STREQUAL ".json")
    set(mime "application/json")
  endif()

  string(APPEND asm
    "    \".global qb_page_file_${i}\\n.hidden qb_page_file_${i}\\n.balign 16\\n\"\n"
    "    \"qb_page_file_${i}:\\n.incbin \\\"${br}\\\"\\n\"  // sha256 ${digest}\n")
  string(APPEND decls "extern \"C\" const unsigned char qb_page_file_${i}[];\n")
  string(APPEND table "    {\"${rel}\", \"${mime}\", qb_page_file_${i}, ${size}u, ${raw_size}u},\n")
  math(EXPR i "${i} + 1")
endforeach()

file(WRITE ${OUT}
"// Generated from the page build at build time; every run rewrites it.\n"
"#include \"app/shell/shell_page_files.h\"\n\n"
"__asm__(\".section .rodata\\n\"\n${asm}    \".previous\\n\");\n\n"
"${decls}\n"
"namespace qb {\n\n"
"const PageFile kPageFiles[] = {\n${table}};\n"
"const std::size_t kPageFileCount = ${i};\n\n"
"}  // namespace qb\n")
