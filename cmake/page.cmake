# Builds the page with Vite into page/dist and embeds every file of it, Brotli-compressed, into
# the generated PageFiles table, together with the shell's injected scripts and their hashes.
find_program(NPM npm REQUIRED)
set(DM_PAGE_DIR ${CMAKE_SOURCE_DIR}/page)
file(GLOB_RECURSE DM_PAGE_INPUTS CONFIGURE_DEPENDS
  ${DM_PAGE_DIR}/src/* ${DM_PAGE_DIR}/public/*)
list(FILTER DM_PAGE_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")
list(APPEND DM_PAGE_INPUTS ${DM_PAGE_DIR}/index.html ${DM_PAGE_DIR}/package.json
  ${DM_PAGE_DIR}/package-lock.json ${DM_PAGE_DIR}/vite.config.ts ${DM_PAGE_DIR}/tsconfig.json)
file(GLOB DM_SHELL_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/scripts/*.js)

set(DM_GEN ${CMAKE_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${DM_GEN}/page.stamp
  COMMAND ${NPM} run --silent build
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DM_GEN}
  COMMAND ${CMAKE_COMMAND} -E touch ${DM_GEN}/page.stamp
  WORKING_DIRECTORY ${DM_PAGE_DIR}
  DEPENDS ${DM_PAGE_INPUTS}
  COMMENT "Building the page"
  USES_TERMINAL)

add_custom_command(
  OUTPUT ${DM_GEN}/page_files.cpp ${DM_GEN}/page_files.bin
  COMMAND embed_page ${DM_PAGE_DIR}/dist ${CMAKE_SOURCE_DIR}/src/shell/scripts ${DM_GEN}
  DEPENDS ${DM_GEN}/page.stamp embed_page ${DM_SHELL_SCRIPTS}
  COMMENT "Embedding the page files")

add_library(dm_page STATIC ${DM_GEN}/page_files.cpp)
set_source_files_properties(${DM_GEN}/page_files.cpp PROPERTIES OBJECT_DEPENDS ${DM_GEN}/page_files.bin)
target_link_libraries(dm_page PUBLIC dm_core)
