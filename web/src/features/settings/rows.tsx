// Row builders the sections share: a switch, a segmented choice, a select and
// a slider, each bound to one preference.
import type { ReactNode } from 'react';
import type { UserPreferences } from '../../libs/schema';
import { SegmentedControl } from '../../ui/controls';
import { FSwitch } from '../../ui/FSwitch';
import { SliderField } from '../../ui/FSlider';
import { SettingsRow } from '../../ui/Settings';
import { updatePreferences, usePreferences } from './preferences';

type Keys<T> = { [K in keyof UserPreferences]-?: NonNullable<UserPreferences[K]> extends T ? K : never }[keyof UserPreferences];

export function SwitchRow({ label, description, value, onChange, disabled, children }: {
  label: string; description?: ReactNode; value: boolean; onChange: (on: boolean) => void; disabled?: boolean; children?: ReactNode;
}) {
  return (
    <SettingsRow label={label} description={description} control={<FSwitch checked={value} onCheckedChange={onChange} disabled={disabled} ariaLabel={label} />}>
      {children}
    </SettingsRow>
  );
}

/** A switch on a boolean preference; `absent` is what a missing key shows. */
export function PrefSwitchRow({ pref, label, description, absent }: { pref: Keys<boolean>; label: string; description?: ReactNode; absent: boolean }) {
  const prefs = usePreferences();
  const value = (prefs?.[pref] as boolean | null | undefined) ?? absent;
  return <SwitchRow label={label} description={description} value={value} onChange={(on) => void updatePreferences({ [pref]: on })} />;
}

export interface Choice<T extends string> { value: T; label: string }

export function ChoiceRow<T extends string>({ label, description, value, choices, onChange }: {
  label: string; description?: ReactNode; value: T; choices: readonly Choice<T>[]; onChange: (v: T) => void;
}) {
  return (
    <SettingsRow label={label} description={description} controlWraps
      control={<SegmentedControl<T> ariaLabel={label} value={value} onValueChange={onChange} options={choices.map((c) => ({ value: c.value, label: c.label }))} />} />
  );
}

export function PrefChoiceRow<T extends string>({ pref, label, description, absent, choices }: {
  pref: Keys<string>; label: string; description?: ReactNode; absent: T; choices: readonly Choice<T>[];
}) {
  const prefs = usePreferences();
  const value = ((prefs?.[pref] as T | null | undefined) ?? absent);
  return <ChoiceRow<T> label={label} description={description} value={value} choices={choices} onChange={(v) => void updatePreferences({ [pref]: v })} />;
}

export function SliderRow({ label, description, value, defaultValue, min, max, step, unit, onChange }: {
  label: string; description?: ReactNode; value: number; defaultValue: number; min: number; max: number; step: number; unit: string; onChange: (v: number) => void;
}) {
  return (
    <SettingsRow label={label} description={description} controlWraps
      control={<div className="settings-slider"><SliderField value={value} defaultValue={defaultValue} min={min} max={max} step={step} unit={unit} onChange={onChange} ariaLabel={label} /></div>} />
  );
}

export function PrefSliderRow({ pref, label, description, absent, min, max, step, unit }: {
  pref: Keys<number>; label: string; description?: ReactNode; absent: number; min: number; max: number; step: number; unit: string;
}) {
  const prefs = usePreferences();
  const value = (prefs?.[pref] as number | null | undefined) ?? absent;
  return <SliderRow label={label} description={description} value={value} defaultValue={absent} min={min} max={max} step={step} unit={unit} onChange={(v) => void updatePreferences({ [pref]: v })} />;
}
