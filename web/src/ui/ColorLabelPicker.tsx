// One swatch per colour label; clicking the current one clears it.
import { COLOR_LABELS, type ColorLabelName } from '../libs/format';

export interface ColorLabelPickerProps {
  value: string | null | undefined;
  onChange: (value: ColorLabelName | null) => void;
  /** Several items with different labels: none shown as chosen. */
  mixed?: boolean;
  disabled?: boolean;
}

const NAMES = Object.keys(COLOR_LABELS) as ColorLabelName[];
// White and black disappear against one of the themes: they get an inner outline.
const OUTLINED = new Set<ColorLabelName>(['white', 'black']);

export function ColorLabelPicker({ value, onChange, mixed, disabled }: ColorLabelPickerProps) {
  return (
    <div className="color-label-picker" role="group" aria-label="Color label">
      {NAMES.map((name) => {
        const chosen = !mixed && value === name;
        return (
          <button
            key={name}
            type="button"
            className={`color-label-swatch${chosen ? ' is-chosen' : ''}${OUTLINED.has(name) ? ` is-outlined is-${name}` : ''}`}
            style={{ background: COLOR_LABELS[name] }}
            aria-label={`Set color to ${name}`}
            aria-pressed={chosen}
            title={name}
            disabled={disabled}
            onClick={() => onChange(chosen ? null : name)}
          />
        );
      })}
    </div>
  );
}
