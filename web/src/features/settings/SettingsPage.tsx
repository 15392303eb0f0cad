// The settings overlay: a column of sections on the left, the chosen
// section's title, subtitle and rows on the right in a scrolling pane.
import { useEffect, type ReactNode } from 'react';
import { overlayStack } from '../../stores/overlayStack';
import { Icon } from '../../ui/icons';
import { ScrollArea } from '../../ui/ScrollArea';
import { DiagnosticsSection } from './diagnostics/DiagnosticsSection';
import { CanvasSettings } from './CanvasSettings';
import { GeneralSettings } from './GeneralSettings';
import { GridSettings } from './GridSettings';
import { ImportSettings } from './ImportSettings';
import { NavigatorSettings } from './NavigatorSettings';
import { ScreenshotSettings } from './ScreenshotSettings';
import { settingsPageStore } from './pageStore';
import { SETTINGS_SECTIONS, sectionInfo } from './sections';
import type { SettingsSectionKey } from './sectionKeys';
import './settings.css';

const CONTENT: Record<SettingsSectionKey, () => ReactNode> = {
  general: () => <GeneralSettings />,
  grid: () => <GridSettings />,
  navigator: () => <NavigatorSettings />,
  canvas: () => <CanvasSettings />,
  screenshot: () => <ScreenshotSettings />,
  import: () => <ImportSettings />,
  diagnostics: () => <DiagnosticsSection />,
};

export function SettingsPage() {
  const section = settingsPageStore((s) => s.section);
  const setSection = (key: SettingsSectionKey) => settingsPageStore.setState({ section: key });
  // The chosen section lasts while the page is open.
  useEffect(() => () => {
    // Unless a newer page took its place meanwhile.
    const { overlayId } = settingsPageStore.getState();
    if (overlayId === null || !overlayStack.getState().overlays.some((o) => o.id === overlayId)) settingsPageStore.setState({ overlayId: null, section: 'general' });
  }, []);
  const info = sectionInfo(section);
  return (
    <div className="settings-page" data-testid="settings-page">
      <nav className="settings-nav" aria-label="Settings sections">
        <h2 className="settings-nav-title">Settings</h2>
        <ul>
          {SETTINGS_SECTIONS.map((s) => (
            <li key={s.key}>
              <button
                type="button"
                className={s.key === section ? 'settings-nav-item is-active' : 'settings-nav-item'}
                aria-current={s.key === section ? 'page' : undefined}
                data-section={s.key}
                onClick={() => setSection(s.key)}
              >
                <Icon name={s.icon} aria-hidden="true" />
                <span>{s.title}</span>
              </button>
            </li>
          ))}
        </ul>
      </nav>
      <ScrollArea className="settings-pane" data-testid="settings-pane">
        <div key={section} className="settings-pane-page" data-section={section}>
          <header className="settings-pane-head">
            <h2 className="settings-pane-title">{info.title}</h2>
            <p className="settings-pane-subtitle">{info.subtitle}</p>
          </header>
          <div className="settings-pane-body">{CONTENT[section]()}</div>
        </div>
      </ScrollArea>
    </div>
  );
}
