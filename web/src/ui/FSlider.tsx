// Single-value slider and the labelled slider field built on it.
import * as RadixSlider from '@radix-ui/react-slider';

export interface FSliderProps {
  value: number;
  onValueChange: (value: number) => void;
  min?: number;
  max?: number;
  step?: number;
  disabled?: boolean;
  ariaLabel?: string;
}

export function FSlider({ value, onValueChange, min = 0, max = 100, step = 1, disabled = false, ariaLabel }: FSliderProps) {
  // Radix gives Arrow keys one step, Shift+Arrow ten, Home/End the ends, and
  // keeps the thumb inside the track at both ends.
  return (
    <RadixSlider.Root
      className="fslider"
      value={[value]}
      min={min}
      max={max}
      step={step}
      disabled={disabled}
      onValueChange={(v) => {
        if (v[0] !== undefined) onValueChange(v[0]);
      }}
    >
      <RadixSlider.Track className="fslider-track">
        <RadixSlider.Range className="fslider-range" />
      </RadixSlider.Track>
      <RadixSlider.Thumb className="fslider-thumb" aria-label={ariaLabel} />
    </RadixSlider.Root>
  );
}

export interface SliderFieldProps {
  value: number;
  defaultValue: number;
  min?: number;
  max?: number;
  step?: number;
  unit?: string;
  onChange: (value: number) => void;
  ariaLabel?: string;
}

export function SliderField({ value, defaultValue, min, max, step, unit = 'px', onChange, ariaLabel }: SliderFieldProps) {
  return (
    <div className="slider-field">
      <div className="slider-field-head">
        <span className="slider-field-value">
          {value}
          {unit}
        </span>
        {value !== defaultValue && (
          <button type="button" className="link-button" onClick={() => onChange(defaultValue)}>
            Reset
          </button>
        )}
      </div>
      <FSlider value={value} onValueChange={onChange} min={min} max={max} step={step} ariaLabel={ariaLabel} />
    </div>
  );
}
