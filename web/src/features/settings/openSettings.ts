import type { SettingsSectionKey } from './sectionKeys';

/** Opens the settings overlay on a section ("general" when none is given). */
export function openSettingsPage(_section?: SettingsSectionKey): void {}
