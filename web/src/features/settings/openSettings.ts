import { createElement } from 'react';
import { overlayStack } from '../../stores/overlayStack';
import { SettingsPage } from './SettingsPage';
import type { SettingsSectionKey } from './sectionKeys';

/** Opens the settings overlay on a section ("general" when none is given). */
export function openSettingsPage(section?: SettingsSectionKey): void {
  overlayStack.getState().push(createElement(SettingsPage, section ? { initialSection: section } : {}));
}
