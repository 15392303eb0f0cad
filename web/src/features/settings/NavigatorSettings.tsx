import { SettingsSection } from '../../ui/Settings';
import { PrefChoiceRow, PrefSliderRow, PrefSwitchRow } from './rows';

export function NavigatorSettings() {
  return (
    <SettingsSection title="Folder trees">
      <PrefChoiceRow pref="treeIndentMode" label="Indent style" absent="decaying"
        description="Decaying shrinks the per-level step at deep nesting; Flat keeps every level the same."
        choices={[{ value: 'decaying', label: 'Decaying' }, { value: 'flat', label: 'Flat' }]} />
      <PrefSliderRow pref="treeIndentSize" label="Indent size" absent={14} min={4} max={24} step={1} unit="px"
        description="Per-level indent step in pixels." />
      <PrefSwitchRow pref="treeIndentGuides" label="Show indent guides" absent={false}
        description="Draw a faint line for each nesting level." />
      <PrefChoiceRow pref="treeChevronMode" label="Expand chevron" absent="overlay"
        description="Overlay shows the chevron over the folder icon on hover; Inline keeps it beside the icon."
        choices={[{ value: 'overlay', label: 'Overlay' }, { value: 'inline', label: 'Inline' }]} />
    </SettingsSection>
  );
}
