import { ShortcutList } from './ShortcutsHelp';
import type { Texts } from '../i18n';
import * as native from '../bridge/native';
import type { SystemInfo } from '../bridge/types';
import { ExternalIcon } from './Icons';

/** Where the help and the vendor's site live; opened in the user's browser by the plug-in. */
export const HELP_URL = 'https://vokel.com/help';
export const WEBSITE_URL = 'https://vokel.com';

export function About({ texts, info }: { texts: Texts; info: SystemInfo | null }) {
  const rows: [string, string, string][] = [
    ['pluginVersion', texts.pluginVersion, info?.pluginVersion || '–'],
    ['abletonVersion', texts.hostVersion, info ? (info.abletonVersion === 'unknown' ? texts.unknown : info.abletonVersion) : '–'],
    ['os', texts.os, info?.os || '–'],
    ['cpu', texts.cpu, info?.cpu || '–'],
    ['sessionId', texts.sessionId, info?.sessionId || '–'],
  ];
  return (
    <div class="about">
      <h1 class="view-title">{texts.aboutTitle}</h1>
      <p class="about-product">Vokel Plugin Beta</p>
      <dl class="about-facts">
        {rows.map(([key, label, value]) => (
          <div class="fact" data-fact={key}>
            <dt>{label}</dt>
            <dd class={key === 'sessionId' ? 'mono' : ''}>{value}</dd>
          </div>
        ))}
      </dl>
      <div class="about-links">
        <button type="button" class="button" data-link="help" onClick={() => native.openUrl(HELP_URL)}>
          {texts.help} <ExternalIcon size={13} />
        </button>
        <button type="button" class="button" data-link="website" onClick={() => native.openUrl(WEBSITE_URL)}>
          {texts.website} <ExternalIcon size={13} />
        </button>
      </div>
      <h2 class="about-subtitle">{texts.shortcutsTitle}</h2>
      <ShortcutList texts={texts} />
    </div>
  );
}
