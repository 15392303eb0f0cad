// The workspace's grid defaults as the settings page edits them: a change
// shows at once and is saved 300 ms after the last one (a newer change
// restarts the wait); closing the page saves what is still waiting.
import { useCallback, useEffect, useRef, useState } from 'react';
import { CAPTION_FIELDS, type CaptionField, type GridSettings, type GridSettingsPatch } from '../../libs/folderSettings';
import { useGridSettings } from '../../libs/useFolderSettings';

export const GRID_SAVE_DELAY_MS = 300;

/** The chosen caption fields in their fixed order, whatever order they were picked in. */
export function orderedCaptions(fields: readonly CaptionField[]): CaptionField[] {
  return CAPTION_FIELDS.filter((f) => fields.includes(f));
}

export function useGridDefaults(): { settings: GridSettings; change: (patch: GridSettingsPatch) => void } {
  const { settings, updateGridSettings } = useGridSettings();
  const [draft, setDraft] = useState<GridSettingsPatch>({});
  const waiting = useRef<GridSettingsPatch>({});
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const save = useRef(updateGridSettings);
  save.current = updateGridSettings;

  const flush = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const patch = waiting.current;
    waiting.current = {};
    if (Object.keys(patch).length === 0) return;
    void save.current(patch).finally(() => {
      // What was saved now comes from the workspace; newer changes stay drafted.
      setDraft((d) => {
        const rest = { ...d };
        for (const k of Object.keys(patch) as (keyof GridSettingsPatch)[]) if (!(k in waiting.current)) delete rest[k];
        return rest;
      });
    });
  }, []);

  const change = useCallback((patch: GridSettingsPatch) => {
    const next = patch.captionFields ? { ...patch, captionFields: orderedCaptions(patch.captionFields) } : patch;
    waiting.current = { ...waiting.current, ...next };
    setDraft((d) => ({ ...d, ...next }));
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(flush, GRID_SAVE_DELAY_MS);
  }, [flush]);

  useEffect(() => flush, [flush]);
  return { settings: { ...settings, ...draft }, change };
}
