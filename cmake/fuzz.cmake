# The fuzz build's own small core (LUMORA_FUZZ): the sources the fuzz targets
# and their seed maker reach, compiled once with the fuzzer's coverage, and
# linked from an archive, so each target takes in only the readers it tests.
# The whole core compiled again (272 sources) took twice the processor time
# and twice as long (2026-12-30, cold, two processors: 386 s against 188 s).
# A target that no longer links (an undefined reference) names the source to
# add here.
set(LUMORA_FUZZ_CORE_SOURCES
  src/ai/build_settings.cpp
  src/ai/catalogue.cpp
  src/ai/download.cpp
  src/ai/experts/caption.cpp
  src/ai/experts/clip.cpp
  src/ai/experts/ocr.cpp
  src/ai/experts/wd_tagger.cpp
  src/ai/preprocess.cpp
  src/ai/runtime.cpp
  src/ai/tag_name.cpp
  src/ai/tokenizer.cpp
  src/ai_tagging/tag_rules.cpp
  src/allusion_import/reader.cpp
  src/allusion_import/tags.cpp
  src/backup/error.cpp
  src/backup/file_ops.cpp
  src/backup/helpers.cpp
  src/backup/ndjson_export.cpp
  src/backup/ndjson_format.cpp
  src/backup/ndjson_read.cpp
  src/backup/paths.cpp
  src/backup/snapshot.cpp
  src/backup/snapshot_take.cpp
  src/backup/zip_writer.cpp
  src/base/base64.cpp
  src/base/file_read.cpp
  src/base/file_write.cpp
  src/base/json_escape.cpp
  src/base/json_read.cpp
  src/base/json_stream.cpp
  src/base/json_strict.cpp
  src/base/json_unique_keys.cpp
  src/base/json_write.cpp
  src/base/log.cpp
  src/base/open_writes.cpp
  src/base/own_names.cpp
  src/base/path_safety.cpp
  src/base/request_stop.cpp
  src/base/run_once.cpp
  src/base/time.cpp
  src/base/utf8.cpp
  src/base/uuid.cpp
  src/db/canvas_shape.cpp
  src/db/commands/apply_metadata.cpp
  src/db/commands/bulk_metadata.cpp
  src/db/commands/counts.cpp
  src/db/commands/create.cpp
  src/db/commands/duplicates.cpp
  src/db/commands/get.cpp
  src/db/commands/helpers.cpp
  src/db/commands/roots.cpp
  src/db/commands/tag_merge.cpp
  src/db/commands/workspace.cpp
  src/db/connection.cpp
  src/db/entity_json.cpp
  src/db/entity_row.cpp
  src/db/error.cpp
  src/db/migrations.cpp
  src/db/migrations_post.cpp
  src/db/path.cpp
  src/db/schema.cpp
  src/db/sqlite.cpp
  src/db/stored_value.cpp
  src/dispatch/registry.cpp
  src/eagle_import/reader.cpp
  src/files/download.cpp
  src/files/http_client.cpp
  src/files/own_names.cpp
  src/files/scan_filters.cpp
  src/import_common/common.cpp
  src/import_common/fs_ops.cpp
  src/intake/drop_handler.cpp
  src/intake/drop_shared.cpp
  src/legacy/json_migration_entity.cpp
  src/legacy/json_migration_scanner.cpp
  src/legacy/json_migration_state.cpp
  src/links/link_types.cpp
  src/local_server/queue.cpp
  src/local_server/wire.cpp
  src/metadata/exif.cpp
  src/metadata/extractor.cpp
  src/metadata/iptc.cpp
  src/metadata/jpeg_segments.cpp
  src/metadata/png.cpp
  src/metadata/prefs.cpp
  src/metadata/text.cpp
  src/metadata/xmp.cpp
  src/pipeline/admission.cpp
  src/pipeline/byte_budget.cpp
  src/pipeline/index_run.cpp
  src/pipeline/resolver.cpp
  src/pipeline/scanner.cpp
  src/pipeline/stage_pool.cpp
  src/pipeline/state.cpp
  src/pipeline/storage.cpp
  src/pipeline/thumb_pending.cpp
  src/pipeline/thumb_stages.cpp
  src/pipeline/thumb_writer.cpp
  src/pipeline/thumbnail_phase.cpp
  src/platform/app.cpp
  src/platform/assets.cpp
  src/platform/autostart.cpp
  src/platform/chooser.cpp
  src/platform/clipboard.cpp
  src/platform/events.cpp
  src/platform/feedback.cpp
  src/platform/file_scope.cpp
  src/platform/global_shortcuts.cpp
  src/platform/grants.cpp
  src/platform/guarded_server.cpp
  src/platform/host_services.cpp
  src/platform/host_settings.cpp
  src/platform/host_settings_build.cpp
  src/platform/https.cpp
  src/platform/interface_state.cpp
  src/platform/opener.cpp
  src/platform/paths.cpp
  src/platform/pieced_writes.cpp
  src/platform/plugins.cpp
  src/platform/process_info.cpp
  src/platform/runtime.cpp
  src/platform/test_drops.cpp
  src/platform/transport.cpp
  src/platform/updater.cpp
  src/pur_import/canvas_note.cpp
  src/pur_import/qt.cpp
  src/pur_import/scene.cpp
  src/pur_import/sqlite.cpp
  src/pur_import/sqlite_schema.cpp
  src/pur_import/strokes.cpp
  src/search/color_match.cpp
  src/search/request.cpp
  src/search/search.cpp
  src/search/search_scope.cpp
  src/search/signature_arrays.cpp
  src/search/similarity.cpp
  src/thumbnail/batch_route.cpp
  src/thumbnail/codecs.cpp
  src/thumbnail/dds_codec.cpp
  src/thumbnail/encoders.cpp
  src/thumbnail/features.cpp
  src/thumbnail/float_codecs.cpp
  src/thumbnail/generator.cpp
  src/thumbnail/gif_frames.cpp
  src/thumbnail/layout.cpp
  src/thumbnail/model_resample.cpp
  src/thumbnail/neuquant.cpp
  src/thumbnail/orientation.cpp
  src/thumbnail/raster.cpp
  src/thumbnail/raw_preview.cpp
  src/thumbnail/resize.cpp
  src/thumbnail/route.cpp
  src/thumbnail/simple_codecs.cpp
  src/thumbnail/work_item.cpp
  "${LUMORA_MIGRATIONS_SOURCE}")
add_library(lumora_fuzz_core STATIC ${LUMORA_FUZZ_CORE_SOURCES})
target_include_directories(lumora_fuzz_core PUBLIC src)
target_compile_definitions(lumora_fuzz_core PUBLIC LUMORA_VERSION="${PROJECT_VERSION}")
set(LUMORA_FUZZ_CORE_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer)
target_compile_options(lumora_fuzz_core PRIVATE ${LUMORA_WARNINGS} ${LUMORA_FUZZ_CORE_FLAGS})
target_precompile_headers(lumora_fuzz_core PRIVATE src/pch.hpp)
target_link_libraries(lumora_fuzz_core PUBLIC
  nlohmann_json::nlohmann_json fmt::fmt SQLite::SQLite3 PkgConfig::HTTPLIB
  PkgConfig::SODIUM PkgConfig::BROTLI OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS}
  PkgConfig::ICU PkgConfig::IMAGES PkgConfig::PUGIXML PkgConfig::CURL PkgConfig::LIBZIP ZLIB::ZLIB ${GIF_LIBRARY})
lumora_unity(lumora_fuzz_core)
# Only the fuzz targets are built here.
set_target_properties(lumora_core PROPERTIES EXCLUDE_FROM_ALL ON)
