// General: appearance, behaviour and the advanced links.
import { useEffect, useState } from 'react';
import { logger } from '../../libs/logger';
import { native } from '../../libs/native';
import type { Theme } from '../../libs/schema';
import { applyTheme, broadcastTheme } from '../../libs/theme';
import { getZoom, setZoom, zoomReset } from '../../libs/zoom';
import { FButton } from '../../ui/controls';
import { SelectMenu } from '../../ui/SelectMenu';
import { SettingsRow, SettingsSection } from '../../ui/Settings';
import { useAutostart } from './autostartSwitch';
import { openFeedbackForm, useFeedbackOffered } from './feedback/openFeedback';
import { updatePreferences, usePreferences } from './preferences';
import { ChoiceRow, PrefChoiceRow, PrefSliderRow, PrefSwitchRow, SwitchRow } from './rows';

const THEMES = [{ value: 'light', label: 'Light' }, { value: 'dark', label: 'Dark' }, { value: 'system', label: 'System' }] as const;
// 50 % to 200 % in tenths.
export const ZOOM_CHOICES = Array.from({ length: 16 }, (_, i) => Math.round((0.5 + i * 0.1) * 10) / 10);

export function chooseTheme(theme: Theme): void {
  applyTheme(theme);
  void broadcastTheme(theme);
  void updatePreferences({ theme });
}

function useZoom(): number {
  const [zoom, setShown] = useState(getZoom);
  useEffect(() => {
    const on = (e: Event) => setShown(typeof (e as CustomEvent<number>).detail === 'number' ? (e as CustomEvent<number>).detail : getZoom());
    window.addEventListener('zoom-changed', on);
    return () => window.removeEventListener('zoom-changed', on);
  }, []);
  return zoom;
}

const percent = (z: number) => `${Math.round(z * 100)}%`;

function ZoomRow() {
  const zoom = useZoom();
  // A zoom set by keys beyond the list (up to 300 %) is still shown.
  const values = ZOOM_CHOICES.some((z) => Math.abs(z - zoom) < 0.001) ? ZOOM_CHOICES : [...ZOOM_CHOICES, zoom].sort((a, b) => a - b);
  const items = values.map((z) => ({ key: String(z), value: z, display: percent(z) }));
  const shown = values.find((z) => Math.abs(z - zoom) < 0.001);
  return (
    <SettingsRow label="Zoom" description="Adjust the interface zoom level. You can also use Ctrl+/Ctrl- or Ctrl+0 to reset."
      control={
        <div className="settings-inline">
          {Math.abs(zoom - 1) > 0.001 && <FButton size="sm" variant="ghost" text="Reset" onClick={zoomReset} />}
          <div className="settings-select"><SelectMenu<number> ariaLabel="Zoom" items={items} value={shown} onChange={(z) => (Math.abs(z - 1) < 0.001 ? zoomReset() : setZoom(z))} /></div>
        </div>
      } />
  );
}

function reveal(path: Promise<string>, open: (p: string) => Promise<void>): void {
  path.then(open).catch((error: unknown) => logger.error('Failed to reveal in file explorer:', error));
}

export function GeneralSettings() {
  const prefs = usePreferences();
  const feedbackOffered = useFeedbackOffered();
  const autostart = useAutostart();
  return (
    <>
      <SettingsSection title="Appearance">
        <ChoiceRow<Theme> label="Theme" description="Choose a theme for lumora on this device." value={prefs?.theme ?? 'light'} choices={THEMES} onChange={chooseTheme} />
        <ZoomRow />
      </SettingsSection>
      <SettingsSection title="Behavior">
        <SwitchRow label="Boot on Startup" description="Launch lumora automatically when you sign in to your computer."
          value={autostart.enabled} disabled={autostart.pending} onChange={autostart.toggle} />
        <PrefSwitchRow pref="closeToTray" label="Close to Tray" absent={false} description="Hide application to system tray when closing the window." />
        <PrefChoiceRow pref="tabBehavior" label="Tab Behavior" absent="preview"
          description="How tabs open when you navigate. Preview mode replaces the last tab while browsing — double-click or right-click → Pin to keep one."
          choices={[{ value: 'new', label: 'New tab' }, { value: 'preview', label: 'Preview' }, { value: 'off', label: 'Hidden' }]} />
        <PrefSwitchRow pref="quickPreview" label="Quick Preview" absent description="Click an image to show an inline preview instead of opening the full image page." />
        <PrefSwitchRow pref="alwaysPlayGifs" label="Always Play GIFs in Grid" absent description="Play animated GIFs in the grid all the time instead of only while the pointer is over them." />
        <PrefSwitchRow pref="blurNSFW" label="Blur NSFW Images" absent description="Blur grid thumbnails you've marked as NSFW. Open an image to view it at full resolution." />
        <PrefSliderRow pref="wheelSensitivity" label="Scroll & zoom speed" absent={100} min={25} max={200} step={5} unit="%"
          description="How far the mouse wheel pans and zooms the canvas, images, and graph. Lower this if scrolling or zooming feels too fast, common with high-sensitivity or free-spin mice." />
        <PrefChoiceRow pref="diskOptimization" label="Disk Optimization" absent="auto"
          description="Tunes how many images are read from disk at once while generating thumbnails. Auto detects your drive type — switch to HDD if a spinning drive feels slow, or SSD to force full speed."
          choices={[{ value: 'auto', label: 'Auto' }, { value: 'ssd', label: 'SSD' }, { value: 'hdd', label: 'HDD' }]} />
      </SettingsSection>
      <SettingsSection title="Advanced">
        {feedbackOffered && <SettingsRow label="Send Feedback" description="Report bugs, request features, or share your thoughts."
          control={<FButton size="sm" variant="outline" text="Send Feedback" onClick={() => openFeedbackForm()} />} />}
        <SettingsRow label="Open profile database location" description="Stores your user profile and workspace list."
          control={<FButton size="sm" variant="outline" text="Open" aria-label="Open profile database location"
            onClick={() => reveal(native().appDataDir().then((d) => `${d.replace(/\/+$/, '')}/save.sqlite`), (p) => native().revealItemInDir(p))} />} />
        <SettingsRow label="Open logs folder" description="Application logs for debugging issues."
          control={<FButton size="sm" variant="outline" text="Open" aria-label="Open logs folder"
            onClick={() => reveal(native().appLogDir(), (p) => native().openPath(p))} />} />
      </SettingsSection>
    </>
  );
}
