# Precompiled headers, with clang only: the library headers that most files of a larger target
# include (the standard library's, nlohmann/json, GoogleTest, Qt) are parsed once for the target
# instead of once per file. With GCC they cost more than they save (each file loads the whole
# precompiled header, over 100 MB), so GCC builds go without.
option(PLIANTORA_PCH "Precompile the library headers of the larger targets (clang)" ON)

set(_pliantora_pch_common
    <algorithm> <atomic> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
    <optional> <string> <string_view> <thread> <unordered_map> <utility> <vector> <nlohmann/json.hpp>)

# pliantora_precompile(<target> [<header>...]): the common headers and the given ones.
function(pliantora_precompile target)
  if(PLIANTORA_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND TARGET ${target})
    target_precompile_headers(${target} PRIVATE ${_pliantora_pch_common} ${ARGN})
  endif()
endfunction()

pliantora_precompile(pliantora_core)
pliantora_precompile(pliantora_host <QObject> <QString> <QUrl> <QWidget> <QWebEnginePage> <QWebEngineView>)
pliantora_precompile(pliantora_unit_tests <gtest/gtest.h>)
pliantora_precompile(pliantora_ai_tests <gtest/gtest.h> <QCoreApplication> <QString>)
