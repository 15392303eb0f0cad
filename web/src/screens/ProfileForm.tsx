// Create or edit a profile. Trying a theme shows it at once; closing without
// saving puts the previous one back.
import { useEffect, useMemo, useRef } from 'react';
import { Controller, useForm } from 'react-hook-form';
import { getDbNative } from '../libs/db/facade';
import { logger } from '../libs/logger';
import { defaultPreferences, type Theme, type User } from '../libs/schema';
import { applyTheme, isTheme, storedTheme } from '../libs/theme';
import { STORAGE_KEYS, readKey, writeKey } from '../stores/persisted';
import { FButton, SegmentedControl, TextField } from '../ui/controls';
import { FORM_RULES, PROFILE_EXAMPLES } from './profileRules';

interface Values { name: string; username: string; description: string; theme: Theme }

export function ProfileForm({ existingUser, onSubmit, submitLabel = 'Submit' }: { existingUser?: User; onSubmit: (user: User) => void; submitLabel?: string }) {
  const example = useMemo(() => PROFILE_EXAMPLES[Math.floor(Math.random() * PROFILE_EXAMPLES.length)]!, []);
  const startTheme = useRef<Theme>(existingUser?.preferences?.theme ?? storedTheme());
  const submitted = useRef(false);
  // Before a profile exists only a theme the user picked is stored: show
  // that one, else "System".
  const storedAtStart = useRef(readKey(STORAGE_KEYS.theme));
  const picked = storedAtStart.current;
  const shownAtStart = existingUser?.preferences?.theme ?? (isTheme(picked) ? picked : 'system');
  const { register, handleSubmit, control, formState } = useForm<Values>({
    defaultValues: {
      name: existingUser?.name ?? '',
      username: (existingUser?.username ?? '').replace(/^@/, ''),
      description: existingUser?.description ?? '',
      theme: shownAtStart,
    },
  });

  // The theme the form shows is the one on screen (a new profile's "System"
  // follows the desktop from the start); once, on opening.
  useEffect(() => { applyTheme(shownAtStart, { remember: false }); }, []);

  useEffect(() => {
    const onSubmitted = () => { submitted.current = true; };
    document.addEventListener('userform-submitted', onSubmitted);
    return () => {
      document.removeEventListener('userform-submitted', onSubmitted);
      if (!submitted.current) {
        applyTheme(startTheme.current, { remember: false });
        writeKey(STORAGE_KEYS.theme, storedAtStart.current);
      }
    };
  }, []);

  const save = handleSubmit(async (values) => {
    const db = await getDbNative();
    let saved: User | null;
    const fields = { name: values.name.trim(), username: values.username.trim(), description: values.description.trim() };
    if (existingUser) {
      saved = await db.update.any({ ...existingUser, ...fields, preferences: { ...existingUser.preferences, theme: values.theme } });
      logger.info('[ONBOARDING] Updated user', saved?.id);
    } else {
      saved = await db.create.user({ ...fields, preferences: { ...defaultPreferences(), theme: values.theme } });
      logger.info('[ONBOARDING] Created user', saved?.id);
    }
    if (!saved) return;
    applyTheme(saved.preferences?.theme ?? values.theme);
    document.dispatchEvent(new Event('userform-submitted'));
    onSubmit(saved);
  });

  const errors = formState.errors;
  return (
    <form className="form" onSubmit={(e) => void save(e)} noValidate>
      <TextField title="Name*" placeholder={example.name} error={errors.name?.message}
        {...register('name', { ...FORM_RULES.required('Name is required.'), maxLength: FORM_RULES.maxLength(64) })} />
      <TextField title="Username*" prefix="@" placeholder={example.username} error={errors.username?.message}
        {...register('username', FORM_RULES.username)} />
      <TextField title="Description" placeholder={example.description} error={errors.description?.message}
        {...register('description', { maxLength: FORM_RULES.maxLength(200) })} />
      <div className="field">
        <label>Theme</label>
        <Controller control={control} name="theme" render={({ field }) => (
          <SegmentedControl ariaLabel="Theme" value={field.value} onValueChange={(v) => { field.onChange(v); applyTheme(v); }}
            options={[{ value: 'light', label: 'Light' }, { value: 'dark', label: 'Dark' }, { value: 'system', label: 'System' }]} />
        )} />
      </div>
      <FButton type="submit" variant="primary" disabled={formState.isSubmitting} text={submitLabel} />
    </form>
  );
}
