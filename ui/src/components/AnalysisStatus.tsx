import type { AnalysisCount } from '../bridge/analysis';
import type { Texts } from '../i18n';
import { pure } from './pure';

/** "Analysing 12,340 of 40,000" with a thin bar, while the analysis runs; the tooltip says what
 * clips not analysed yet look like. */
export const AnalysisStatus = pure(function AnalysisStatus({ progress, texts }: { progress: AnalysisCount; texts: Texts }) {
  const share = progress.total > 0 ? progress.analysed / progress.total : 0;
  return (
    <div class="analysis-status" role="status" title={texts.analysingHint}>
      <span class="analysis-text">{texts.analysing(progress.analysed, progress.total)}</span>
      <span class="analysis-bar" aria-hidden="true">
        <span class="analysis-done" style={{ transform: `scaleX(${share})` }} />
      </span>
    </div>
  );
});
