# quiltbox: the desktop shell with the editor page embedded.
pkg_check_modules(SHELL_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 libbrotlidec)
find_program(QB_NPX npx REQUIRED)
find_program(QB_BROTLI brotli REQUIRED)

if(QB_DEV_SERVER AND NOT QB_DEV_SERVER_URL MATCHES "^http://(127\\.0\\.0\\.1|localhost):[0-9]+/$")
  message(FATAL_ERROR "QB_DEV_SERVER_URL must be a loopback address such as http://127.0.0.1:1420/")
endif()

# The page: built by Vite, compressed and embedded whenever a file of ui/ (or
# the build's settings) changes.
file(GLOB_RECURSE qb_page_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/ui/*.ts ${PROJECT_SOURCE_DIR}/ui/*.tsx ${PROJECT_SOURCE_DIR}/ui/*.css
  ${PROJECT_SOURCE_DIR}/ui/*.html ${PROJECT_SOURCE_DIR}/ui/*.svg ${PROJECT_SOURCE_DIR}/ui/*.woff2
  ${PROJECT_SOURCE_DIR}/ui/*.json)
list(FILTER qb_page_sources EXCLUDE REGEX "\\.test\\.tsx?$")
set(qb_page_out ${PROJECT_BINARY_DIR}/ui)
set(qb_page_cpp ${CMAKE_CURRENT_BINARY_DIR}/page_files.cpp)
# The page names the update host itself; this file changes only with the
# setting, so changing it rebuilds the page.
set(qb_page_settings ${CMAKE_CURRENT_BINARY_DIR}/page_settings.txt)
file(CONFIGURE OUTPUT ${qb_page_settings} CONTENT "QB_UPDATE_HOST=${QB_UPDATE_HOST}\n")
add_custom_command(
  OUTPUT ${qb_page_cpp}
  COMMAND ${CMAKE_COMMAND} -E env QB_UI_OUT=${qb_page_out} QB_UPDATE_HOST=${QB_UPDATE_HOST} ${QB_NPX} --no-install vite build --logLevel warn
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${qb_page_out} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/page_files
          -DOUT=${qb_page_cpp} -DBROTLI=${QB_BROTLI} -P ${CMAKE_CURRENT_SOURCE_DIR}/shell_embed.cmake
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  DEPENDS ${qb_page_sources} ${CMAKE_CURRENT_SOURCE_DIR}/shell_embed.cmake ${qb_page_settings}
          ${PROJECT_SOURCE_DIR}/vite.config.ts ${PROJECT_SOURCE_DIR}/tsconfig.json
          ${PROJECT_SOURCE_DIR}/package-lock.json
  COMMENT "Building and embedding the editor page"
  VERBATIM)

add_library(qb_page_files OBJECT ${qb_page_cpp} ${CMAKE_CURRENT_SOURCE_DIR}/shell_page_files.cpp)
target_include_directories(qb_page_files PRIVATE ${PROJECT_SOURCE_DIR}/core)
target_link_libraries(qb_page_files PRIVATE PkgConfig::SHELL_DEPS)

file(GLOB qb_shell_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/shell*.cpp)
list(FILTER qb_shell_sources EXCLUDE REGEX "_test\\.cpp$|shell_page_files\\.cpp$")

function(qb_shell_executable name automation)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp ${qb_shell_sources}
                 $<TARGET_OBJECTS:qb_page_files>)
  target_link_libraries(${name} PRIVATE quiltbox_core PkgConfig::SHELL_DEPS)
  set(dev 0)
  if(QB_DEV_SERVER)
    set(dev 1)
  endif()
  target_compile_definitions(${name} PRIVATE
    QB_VERSION="${PROJECT_VERSION}" QB_UPDATE_HOST="${QB_UPDATE_HOST}"
    QB_DEV_SERVER=${dev} QB_DEV_SERVER_URL="${QB_DEV_SERVER_URL}" QB_AUTOMATION=${automation})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  # The window icon's pictures come from data/, drawn at build time.
  add_dependencies(${name} qb_icons)
endfunction()

set(qb_window_icons "")
foreach(size 16 24 32 48 64 128 256)
  list(APPEND qb_window_icons ${PROJECT_BINARY_DIR}/icons/${size}x${size}/io.quiltbox.desktop.png)
endforeach()
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/shell_icon.cpp PROPERTIES
  COMPILE_DEFINITIONS QB_ICON_DIR="${PROJECT_BINARY_DIR}/icons" OBJECT_DEPENDS "${qb_window_icons}")

if(QB_AUTOMATION)
  qb_shell_executable(quiltbox 1)
else()
  qb_shell_executable(quiltbox 0)
endif()

# The end-to-end harness drives this twin through WebDriver; the program users
# run never allows automation unless configured with QB_AUTOMATION.
qb_shell_executable(quiltbox-e2e 1)
set_target_properties(quiltbox-e2e PROPERTIES EXCLUDE_FROM_ALL ON)
