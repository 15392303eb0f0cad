// The settings page's sections, in the order the page lists them.
export const SETTINGS_SECTION_KEYS = ['general', 'grid', 'navigator', 'canvas', 'screenshot', 'import', 'diagnostics'] as const;
export type SettingsSectionKey = (typeof SETTINGS_SECTION_KEYS)[number];
