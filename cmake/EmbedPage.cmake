# Compiles the page build (PLIANTORA_PAGE_DIR) into the library pliantora_page: every file
# Brotli-compressed, with the hash sources of its scripts. Rebuilt whenever a page file changes.
if(NOT EXISTS "${PLIANTORA_PAGE_DIR}/index.html")
  message(FATAL_ERROR "${PLIANTORA_PAGE_DIR}/index.html is missing: build the page first (npm run build), "
                      "or configure with -DPLIANTORA_HOST=OFF for the tests without the host")
endif()

add_executable(pliantora_embed ${PROJECT_SOURCE_DIR}/src/config/tools/embed_assets.cpp)
target_link_libraries(pliantora_embed PRIVATE PkgConfig::BROTLIENC PkgConfig::SODIUM)
pliantora_warnings(pliantora_embed)

file(GLOB_RECURSE PLIANTORA_PAGE_FILES CONFIGURE_DEPENDS "${PLIANTORA_PAGE_DIR}/*")
set(_page_source "${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_page.cpp")
add_custom_command(
  OUTPUT "${_page_source}"
  COMMAND pliantora_embed "${PLIANTORA_PAGE_DIR}" "${_page_source}"
  DEPENDS pliantora_embed ${PLIANTORA_PAGE_FILES}
  COMMENT "Embedding the page build"
  VERBATIM)
add_library(pliantora_page STATIC "${_page_source}")
target_link_libraries(pliantora_page PUBLIC pliantora_config)
