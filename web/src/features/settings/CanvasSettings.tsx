import { SettingsSection } from '../../ui/Settings';
import { PrefSwitchRow } from './rows';

export function CanvasSettings() {
  return (
    <SettingsSection title="Canvas">
      <PrefSwitchRow pref="canvasScrollToZoom" label="Scroll to Zoom" absent={false}
        description="Use scroll wheel to zoom the canvas instead of panning. Shift+scroll to pan horizontally, Ctrl+scroll to pan vertically." />
      <PrefSwitchRow pref="canvasAlwaysHighRes" label="Always Load Full Resolution" absent={false}
        description="Show canvas images from their original files instead of thumbnails, at any zoom. Uses more memory." />
    </SettingsSection>
  );
}
