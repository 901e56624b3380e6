import { useEffect, useRef, useState } from 'preact/hooks';
import type { DragKind } from '../bridge/drag';
import type { Texts } from '../i18n';

/** A short first-run tour; finishing or skipping it ends the onboarding for good. */
export function Onboarding({ texts, dragAs, onDone }: { texts: Texts; dragAs: DragKind; onDone: () => void }) {
  const [step, setStep] = useState(0);
  const steps = texts.onboardingSteps(dragAs);
  const last = step === steps.length - 1;
  const primary = useRef<HTMLButtonElement>(null);
  useEffect(() => primary.current?.focus(), [step]);
  return (
    <div class="overlay">
      <div class="onboarding" role="dialog" aria-modal="true" aria-labelledby="onboarding-title" aria-describedby="onboarding-body">
        <p class="step-of">{texts.stepOf(step + 1, steps.length)}</p>
        <h2 id="onboarding-title">{steps[step].title}</h2>
        <p id="onboarding-body">{steps[step].body}</p>
        <div class="dots" aria-hidden="true">
          {steps.map((_, i) => (
            <span class={'dot' + (i === step ? ' is-on' : '')} />
          ))}
        </div>
        <div class="onboarding-actions">
          {step > 0 ? (
            <button type="button" class="button button--quiet" onClick={() => setStep(step - 1)}>
              {texts.back}
            </button>
          ) : (
            <button type="button" class="button button--quiet" data-action="skip" onClick={onDone}>
              {texts.skip}
            </button>
          )}
          <button
            type="button"
            ref={primary}
            class="button button--primary"
            data-action={last ? 'done' : 'next'}
            onClick={() => (last ? onDone() : setStep(step + 1))}
          >
            {last ? texts.getStarted : texts.next}
          </button>
        </div>
      </div>
    </div>
  );
}
