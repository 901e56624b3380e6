import './fonts.css';
import './styles.css';
import { render } from 'preact';
import { startEarlyRequests } from './api';
import { App } from './App';
import * as native from './native';
import { PREFIX } from './storage';
import { initUserData } from './userData';

startEarlyRequests();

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
