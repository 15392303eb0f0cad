// Titles and subtitles of the settings page's sections, in the page's order.
import type { IconName } from '../../ui/icons';
import { SETTINGS_SECTION_KEYS, type SettingsSectionKey } from './sectionKeys';

export interface SectionInfo {
  key: SettingsSectionKey;
  title: string;
  subtitle: string;
  icon: IconName;
}

const INFO: Record<SettingsSectionKey, Omit<SectionInfo, 'key'>> = {
  general: { title: 'General', subtitle: 'Customize appearance and behavior.', icon: 'gear' },
  grid: { title: 'Grid', subtitle: 'Workspace defaults for the grid layout.', icon: 'grid' },
  navigator: { title: 'Navigator', subtitle: 'Indent, guides, and chevron behavior for folder trees.', icon: 'folder' },
  canvas: { title: 'Canvas', subtitle: 'Canvas editor preferences.', icon: 'canvas' },
  screenshot: {
    title: 'Screenshot',
    subtitle: 'Capture the screen that your mouse is on with a global hotkey and save it directly to your workspace.',
    icon: 'crop',
  },
  import: { title: 'Import', subtitle: 'Default import folder, auto-import behavior, and migration tools.', icon: 'import' },
  diagnostics: { title: 'Diagnostics', subtitle: 'Logs, system info, and previous-session details.', icon: 'info' },
};

export const SETTINGS_SECTIONS: readonly SectionInfo[] = SETTINGS_SECTION_KEYS.map((key) => ({ key, ...INFO[key] }));

export function sectionInfo(key: SettingsSectionKey): SectionInfo {
  return { key, ...INFO[key] };
}
