import { createElement } from 'react';
import { overlayStack } from '../../stores/overlayStack';
import { settingsPageStore } from './pageStore';
import { SettingsPage } from './SettingsPage';
import type { SettingsSectionKey } from './sectionKeys';

/** Opens the settings overlay on a section ("general" when none is given); an open one switches to it. */
export function openSettingsPage(section?: SettingsSectionKey): void {
  const { overlayId } = settingsPageStore.getState();
  if (overlayId !== null && overlayStack.getState().overlays.some((o) => o.id === overlayId)) {
    if (section) settingsPageStore.setState({ section });
    return;
  }
  settingsPageStore.setState({ section: section ?? 'general', overlayId: null });
  const id = overlayStack.getState().push(createElement(SettingsPage));
  settingsPageStore.setState({ overlayId: id });
}
