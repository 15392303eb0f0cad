// Grid: the workspace's defaults for every grid without its own settings.
import { CAPTION_FIELDS, GRID_DEFAULTS, type CaptionField, type LayoutMode } from '../../libs/folderSettings';
import { workspaceStore } from '../../stores/workspaceStore';
import { SettingsRow, SettingsSection } from '../../ui/Settings';
import { useGridDefaults } from './gridDefaults';
import { ChoiceRow, SliderRow } from './rows';

const LAYOUTS = [{ value: 'vertical', label: 'Masonry' }, { value: 'horizontal', label: 'Horizontal' }, { value: 'justified', label: 'Justified' }] as const;
const CAPTION_LABELS: Record<CaptionField, string> = { name: 'Name', path: 'Path', dimensions: 'Dimensions', fileSize: 'File size', itemCount: 'Item count' };

function GridRows() {
  const { settings, change } = useGridDefaults();
  const captions = settings.captionFields;
  const toggle = (f: CaptionField) => change({ captionFields: captions.includes(f) ? captions.filter((c) => c !== f) : [...captions, f] });
  return (
    <SettingsSection title="Grid defaults" description="Folders and smart folders with their own grid settings keep them.">
      <ChoiceRow<LayoutMode> label="Layout" description="How images are arranged in the grid." value={settings.layoutMode} choices={LAYOUTS}
        onChange={(layoutMode) => change({ layoutMode })} />
      <SliderRow label="Image Size" description="The size of each image in the grid." value={settings.imageSize} defaultValue={GRID_DEFAULTS.imageSize}
        min={100} max={400} step={10} unit="px" onChange={(imageSize) => change({ imageSize })} />
      <SliderRow label="Gap" description="The space between images." value={settings.gap} defaultValue={GRID_DEFAULTS.gap}
        min={0} max={32} step={2} unit="px" onChange={(gap) => change({ gap })} />
      <SliderRow label="Padding" description="The space around the grid." value={settings.padding} defaultValue={GRID_DEFAULTS.padding}
        min={0} max={48} step={4} unit="px" onChange={(padding) => change({ padding })} />
      <SettingsRow label="Item caption" description="What is shown under each item. None shows no caption.">
        <div className="settings-chips" role="group" aria-label="Item caption">
          {CAPTION_FIELDS.map((f) => (
            <button key={f} type="button" className="settings-chip" aria-pressed={captions.includes(f)} onClick={() => toggle(f)}>
              {CAPTION_LABELS[f]}
            </button>
          ))}
        </div>
      </SettingsRow>
    </SettingsSection>
  );
}

export function GridSettings() {
  const open = workspaceStore((s) => Boolean(s.workspace));
  if (!open) return <p className="settings-note">Open a workspace to change its grid defaults.</p>;
  return <GridRows />;
}
