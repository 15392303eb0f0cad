import { create } from 'zustand';
import type { SettingsSectionKey } from './sectionKeys';

/** The open settings overlay and the section it shows; overlayId null while it is closed. */
export const settingsPageStore = create<{ overlayId: number | null; section: SettingsSectionKey }>(() => ({ overlayId: null, section: 'general' }));
