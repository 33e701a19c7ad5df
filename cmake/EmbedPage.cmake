# Compiles the page build (PLIANTORA_PAGE_DIR) into the library pliantora_page: every file
# Brotli-compressed, with the hash sources of its scripts. Rebuilt whenever a page file changes.
# The test host's library pliantora_test_page also carries the test pages of
# PLIANTORA_TEST_PAGE_DIR under "e2e/".
if(NOT EXISTS "${PLIANTORA_PAGE_DIR}/index.html")
  message(FATAL_ERROR "${PLIANTORA_PAGE_DIR}/index.html is missing: build the page first (npm run build), "
                      "or configure with -DPLIANTORA_HOST=OFF for the tests without the host")
endif()

add_executable(pliantora_embed ${PROJECT_SOURCE_DIR}/src/config/tools/embed_assets.cpp)
target_link_libraries(pliantora_embed PRIVATE PkgConfig::BROTLIENC PkgConfig::SODIUM)
pliantora_warnings(pliantora_embed)

# pliantora_embed_page(<library> <page dir> [<extra dir> <key prefix>]...)
function(pliantora_embed_page library page_dir)
  set(_args "${page_dir}")
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS "${page_dir}/*")
  set(_extra ${ARGN})
  while(_extra)
    list(POP_FRONT _extra _dir _prefix)
    file(GLOB_RECURSE _more CONFIGURE_DEPENDS "${_dir}/*")
    list(APPEND _files ${_more})
    list(APPEND _extra_args "${_dir}" "${_prefix}")
  endwhile()
  set(_source "${CMAKE_CURRENT_BINARY_DIR}/generated/${library}.cpp")
  add_custom_command(
    OUTPUT "${_source}"
    COMMAND pliantora_embed "${page_dir}" "${_source}" ${_extra_args}
    DEPENDS pliantora_embed ${_files}
    COMMENT "Embedding the page build into ${library}"
    VERBATIM)
  add_library(${library} STATIC "${_source}")
  target_link_libraries(${library} PUBLIC pliantora_config)
endfunction()

pliantora_embed_page(pliantora_page "${PLIANTORA_PAGE_DIR}")
if(PLIANTORA_TEST_HOST)
  if(EXISTS "${PLIANTORA_TEST_PAGE_DIR}/worker.html")
    pliantora_embed_page(pliantora_test_page "${PLIANTORA_PAGE_DIR}" "${PLIANTORA_TEST_PAGE_DIR}" "e2e/")
  else()
    message(WARNING "${PLIANTORA_TEST_PAGE_DIR} is missing (npm run build:e2e): the test host carries no test pages")
    pliantora_embed_page(pliantora_test_page "${PLIANTORA_PAGE_DIR}")
  endif()
endif()
