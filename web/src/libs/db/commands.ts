// Short names for back-end commands that pass their argument record through
// unchanged (no logging, decoding or invalidation).
import { invoke } from '../../platform/invoke';
import type { CommandName } from '../../platform/commands.generated';

type Pass = (args?: Record<string, unknown>) => Promise<unknown>;

const NATIVE = [
  'watch_dir', 'stop_watching', 'pause_watching', 'resume_watching', 'add_import_ignore_paths', 'remove_import_ignore_paths',
  'hard_delete_files_from_disk', 'check_fs_changes', 'scan_directory', 'get_image_data_url', 'get_file_metadata',
  'needs_thumbnail_migration', 'migrate_thumbnails', 'get_migration_progress', 'capture', 'find_missing_thumbnails',
  'find_missing_hq_proxies', 'read_clipboard_file_paths', 'copy_image_to_clipboard', 'clear_clipboard',
  'clipboard_has_importable_content', 'convert_heic_to_jpeg', 'convert_raw_to_jpeg', 'download_url_to_temp',
  'install_window_drop_handler', 'db_index_workspace_streaming', 'db_process_thumbnails_streaming', 'db_reconcile_workspace',
  'db_apply_reconcile_deletions', 'db_get_pipeline_progress', 'db_cancel_pipeline', 'db_import_eagle_library_streaming',
  'db_import_allusion_backup_streaming', 'db_peek_allusion_backup', 'db_import_pureref_streaming', 'db_get_pipeline_state',
  'db_set_pipeline_state', 'get_previous_session_info', 'get_log_dir_path', 'get_system_info', 'db_regenerate_thumbnail',
  'crop_image', 'crop_backup_create', 'crop_backup_restore', 'crop_backup_purge', 'db_get_last_dedupe_report',
  'db_get_divergent_migrations', 'db_dedupe_audit_log_path', 'db_dedupe_audit_run', 'db_find_orphan_workspace_ids',
  'db_post_v13_auto_merge_empty_orphans', 'db_merge_orphan_workspace', 'db_get_last_parent_orphan_report',
  'db_parent_orphan_audit_log_path', 'db_repair_parent_orphans', 'db_post_v14_run_if_pending', 'db_get_last_group_dedupe_report',
  'db_group_dedupe_audit_log_path', 'db_extract_image_metadata', 'db_rescan_metadata', 'backup_get_device_id',
  'backup_read_fingerprint', 'backup_stamp_fingerprint', 'backup_write_heartbeat', 'backup_concurrent_devices',
  'backup_snapshot_workspace', 'backup_snapshot_profile', 'backup_list_workspace_backups', 'backup_list_profile_backups',
  'backup_current_schema_version', 'backup_assess_workspace_db', 'backup_verify_workspace_if_due', 'backup_restore_workspace_db',
  'backup_discard_corrupt_workspace_db', 'backup_enforce_retention', 'backup_export_workspace_ndjson',
  'backup_import_workspace_ndjson', 'backup_peek_ndjson_origin_root', 'backup_get_last_restore_report',
  'backup_clear_last_restore_report',
] as const satisfies readonly CommandName[];

const WORKSPACE = [
  'db_migrate_workspace_if_needed', 'db_migrate_profile_if_needed', 'db_get_json_migration_progress', 'db_cancel_json_migration',
  'db_open_profile_db', 'db_switch_workspace', 'db_close_workspace', 'db_is_workspace_open', 'db_refresh_workspace_counts',
  'db_recover_non_file_entities_from_backup', 'db_peek_workspace_id', 'db_content_root_match', 'db_add_workspace_root',
  'db_register_workspace_root', 'db_repoint_workspace_root', 'db_delete_workspace_root', 'db_delete_workspace_root_offline',
  'db_set_workspace_root_alias', 'db_check_repoint_content_root', 'db_check_workspace_paths_available',
  'db_relocate_workspace_data', 'db_cancel_relocate',
] as const satisfies readonly CommandName[];

const camel = (name: string) => name.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());

const NATIVE_EXCEPTIONS: Record<string, string> = {
  watch_dir: 'watchDirectory', db_extract_image_metadata: 'extractImageMetadata', db_rescan_metadata: 'rescanMetadata',
};
const WORKSPACE_EXCEPTIONS: Record<string, string> = {
  db_get_json_migration_progress: 'getMigrationProgress', db_cancel_json_migration: 'cancelMigration',
};

function map(names: readonly CommandName[], key: (name: string) => string): Record<string, Pass> {
  const out: Record<string, Pass> = {};
  for (const name of names) out[key(name)] = (args = {}) => invoke(name, args);
  return out;
}

export const nativeCommands = map(NATIVE, (n) => NATIVE_EXCEPTIONS[n] ?? camel(n));
export const workspaceCommands = map(WORKSPACE, (n) => WORKSPACE_EXCEPTIONS[n] ?? camel(n.replace(/^db_/, '')));
