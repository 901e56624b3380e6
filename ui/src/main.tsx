import './fonts.css';
import './styles.css';
import { render } from 'preact';
import { startEarlyRequests } from './bridge/api';
import { timeKeystrokes } from './bridge/pageTimings';
import { App } from './App';
import * as native from './bridge/native';
import { PREFIX } from './state/storage';
import { initUserData } from './state/userData';

startEarlyRequests();
if (import.meta.env.VITE_KEYSTROKE_TIMINGS === '1')
  timeKeystrokes(
    (target) => target instanceof HTMLInputElement && target.id === 'search',
    (keystroke) => native.pageTimings({ keystroke }),
  );

// The stored favourites and preferences come before the first render, so the first state is
// the stored one.
function localStorageOrNull(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const hasStore = window.__JUCE__?.initialisationData?.['__juce__functions']?.includes('getUserData') === true;
void initUserData(
  hasStore ? { get: native.getUserData, update: native.updateUserData } : null,
  localStorageOrNull(),
  PREFIX,
).then(() => render(<App />, document.getElementById('app')!));
