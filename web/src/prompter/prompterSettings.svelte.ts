// The live prompter settings of this window: loaded once, changed by assignment or
// `updatePrompterSettings`, and reloaded when another window stores a change.
import { loadPrompterSettings, prompterSettingsKey, savePrompterSettings, type PrompterSettings } from './settings';

export const prompterSettings: PrompterSettings = $state(loadPrompterSettings());

export function updatePrompterSettings(changes: Partial<PrompterSettings>): void {
  Object.assign(prompterSettings, changes);
  savePrompterSettings($state.snapshot(prompterSettings) as PrompterSettings);
}

if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
  window.addEventListener('storage', (e: StorageEvent) => {
    if (e.key === prompterSettingsKey) Object.assign(prompterSettings, loadPrompterSettings());
  });
}
