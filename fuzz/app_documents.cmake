# The readers of the application's own documents (library catalog, track metadata, crates,
# settings) are Qt code of the UI application. Their fuzz target (app_documents_fuzz.cpp) builds
# those sources itself into kavrel_fuzz_app_documents, in the test build's seed replay as in the
# fuzz build (which leaves the UI application out). Without Qt the target is left out.
find_package(Qt6 QUIET COMPONENTS Core)
find_package(nlohmann_json QUIET)
if(NOT Qt6Core_FOUND OR NOT nlohmann_json_FOUND)
  list(FILTER fuzz_sources EXCLUDE REGEX "/app_documents_fuzz\\.cpp$")
  return()
endif()

# A test build that builds the UI application has these readers compiled already, with the same
# flags: the seed replay links them from the application's library instead of compiling them again.
if(NOT KAVREL_FUZZ AND TARGET kavrel_app_core)
  add_library(kavrel_fuzz_app_documents INTERFACE)
  target_link_libraries(kavrel_fuzz_app_documents INTERFACE kavrel_app_core)
  return()
endif()

set(kavrel_app_src ${CMAKE_SOURCE_DIR}/app/src)
add_library(kavrel_fuzz_app_documents STATIC
  ${kavrel_app_src}/crates/dj_crate.cpp
  ${kavrel_app_src}/ffi/json_value.cpp
  ${kavrel_app_src}/ffi/ui_worker.cpp
  ${kavrel_app_src}/library/artist_title.cpp
  ${kavrel_app_src}/library/cached_track_meta.cpp
  ${kavrel_app_src}/library/catalog/catalog_copies.cpp
  ${kavrel_app_src}/library/catalog/catalog_files.cpp
  ${kavrel_app_src}/library/catalog/catalog_load.cpp
  ${kavrel_app_src}/library/catalog/catalog_reading.cpp
  ${kavrel_app_src}/library/catalog/track_metadata_store.cpp
  ${kavrel_app_src}/library/catalog/volume_paths.cpp
  ${kavrel_app_src}/library/kavrel_track.cpp
  ${kavrel_app_src}/library/key_tags.cpp
  ${kavrel_app_src}/library/library_classification.cpp
  ${kavrel_app_src}/library/library_enums.cpp
  ${kavrel_app_src}/library/library_keys.cpp
  ${kavrel_app_src}/library/non_music.cpp
  ${kavrel_app_src}/library/text_patterns.cpp
  ${kavrel_app_src}/library/track_companions.cpp
  ${kavrel_app_src}/settings/setting_def.cpp
  ${kavrel_app_src}/settings/setting_registry.cpp
  ${kavrel_app_src}/settings/settings_files.cpp
  ${kavrel_app_src}/settings/settings_store.cpp
  ${kavrel_app_src}/state/stores/durable_file.cpp
  ${kavrel_app_src}/state/stores/json_nesting.cpp
  ${kavrel_app_src}/state/stores/json_text.cpp)
set_target_properties(kavrel_fuzz_app_documents PROPERTIES AUTOMOC ON)
target_include_directories(kavrel_fuzz_app_documents PUBLIC
  ${kavrel_app_src} ${CMAKE_SOURCE_DIR}/engine/include ${CMAKE_SOURCE_DIR}/hardware/include)
target_link_libraries(kavrel_fuzz_app_documents PUBLIC Qt6::Core nlohmann_json::nlohmann_json)
if(KAVREL_FUZZ)
  target_compile_options(kavrel_fuzz_app_documents PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endif()
