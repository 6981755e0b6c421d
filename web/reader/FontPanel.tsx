// The typography controls: font, text size, line height and text colour.
// Changes apply to the open book at once and are stored.
import { useAtom, useSetAtom } from "jotai";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { FiCheck, FiMinus, FiPlus, FiType } from "react-icons/fi";
import { TopNavDropdownPanel } from "../shell/TopNavDropdownPanel";
import {
  DEFAULT_LINE_HEIGHT,
  MAX_FONT_SIZE,
  MAX_LINE_HEIGHT,
  MIN_FONT_SIZE,
  MIN_LINE_HEIGHT,
  fontColorOptions,
  fontList,
  fontSizeAtom,
  lineHeightAtom,
  previewFontAtom,
  previewFontColorHexAtom,
  selectedFontAtom,
  selectedFontColorHexAtom,
} from "./typography";

export const PEEK_RELEASE_DELAY_MS = 700;
export const PEEK_AFTER_PICK_MS = 1400;

const oneDecimal = (value: number) => Math.round(value * 10) / 10;
export const stepFontSize = (size: number, direction: -1 | 1) =>
  direction < 0 ? Math.max(size - 2, MIN_FONT_SIZE) : Math.min(size + 2, MAX_FONT_SIZE);
export const stepLineHeight = (value: number, direction: -1 | 1) =>
  direction < 0 ? Math.max(oneDecimal(value - 0.1), MIN_LINE_HEIGHT) : Math.min(oneDecimal(value + 0.1), MAX_LINE_HEIGHT);

export interface FontPanelProps {
  open: boolean;
  onClose: () => void;
  positionClassName?: string;
  panelClassName?: string;
  contentClassName?: string;
  anchorRef?: React.RefObject<HTMLElement | null>;
}

export function FontPanel({ open, onClose, positionClassName, panelClassName, contentClassName, anchorRef }: FontPanelProps) {
  if (!open) return null;
  return (
    <TopNavDropdownPanel
      open={open}
      onClose={onClose}
      title="Typography"
      ariaLabel="Typography settings"
      icon={<FiType size={16} aria-hidden="true" />}
      anchorRef={anchorRef}
      positionClassName={positionClassName}
      panelClassName={panelClassName}
      contentClassName={contentClassName}
    >
      <FontPanelContent />
    </TopNavDropdownPanel>
  );
}

type PeekSection = "font" | "size" | "lineHeight" | "color";

/** Which section is being adjusted, so a host can fade the rest and let the page show through. */
function useTypographyPeek(onPeekChange: ((peeking: boolean) => void) | undefined) {
  const [active, setActive] = useState<PeekSection | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const dragging = useRef(false);
  const enabled = Boolean(onPeekChange);

  const activate = useCallback(
    (section: PeekSection, forMs?: number) => {
      if (!enabled) return;
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      setActive(section);
      if (forMs !== undefined) timer.current = setTimeout(() => setActive(null), forMs);
    },
    [enabled],
  );

  useEffect(() => {
    if (!enabled) return;
    const release = () => {
      if (!dragging.current) return;
      dragging.current = false;
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setActive(null), PEEK_RELEASE_DELAY_MS);
    };
    window.addEventListener("pointerup", release);
    window.addEventListener("pointercancel", release);
    return () => {
      window.removeEventListener("pointerup", release);
      window.removeEventListener("pointercancel", release);
      if (timer.current) clearTimeout(timer.current);
    };
  }, [enabled]);

  const peekChange = useRef(onPeekChange);
  peekChange.current = onPeekChange;
  useEffect(() => peekChange.current?.(active !== null), [active]);
  useEffect(() => () => peekChange.current?.(false), []);

  const sectionProps = (section: PeekSection) => ({
    "data-peek-section": section,
    ...(active === section ? { "data-peek-active": "" } : {}),
    ...(enabled && section !== "font"
      ? {
          onPointerDownCapture: (event: React.PointerEvent) => {
            if ((event.target as HTMLElement).closest('input[type="range"]')) {
              dragging.current = true;
              activate(section);
            }
          },
          onClickCapture: (event: React.MouseEvent) => {
            if ((event.target as HTMLElement).closest("button")) activate(section, PEEK_RELEASE_DELAY_MS);
          },
        }
      : {}),
  });
  return { sectionProps, activate };
}

function Section({ caption, children, ...rest }: { caption: string; children: ReactNode } & Record<string, unknown>) {
  return (
    <section className="font-panel__section flex flex-col gap-2" {...rest}>
      <h3 className="eyebrow text-[0.7rem] uppercase tracking-wider text-[var(--muted)]">{caption}</h3>
      {children}
    </section>
  );
}

const stepButton =
  "icon-button flex h-9 w-9 shrink-0 items-center justify-center rounded-full border border-[var(--border)] disabled:opacity-40";

export function FontPanelContent({ onPeekChange }: { onPeekChange?: (peeking: boolean) => void }) {
  const [fontSize, setFontSize] = useAtom(fontSizeAtom);
  const [lineHeight, setLineHeight] = useAtom(lineHeightAtom);
  const [font, setFont] = useAtom(selectedFontAtom);
  const [color, setColor] = useAtom(selectedFontColorHexAtom);
  const setPreviewFont = useSetAtom(previewFontAtom);
  const setPreviewColor = useSetAtom(previewFontColorHexAtom);
  const { sectionProps, activate } = useTypographyPeek(onPeekChange);

  useEffect(
    () => () => {
      setPreviewFont(undefined);
      setPreviewColor(undefined);
    },
    [setPreviewFont, setPreviewColor],
  );

  const chosenColor = fontColorOptions.find((option) => option.hex.toLowerCase() === color.toLowerCase());

  return (
    <div className="font-panel flex flex-col gap-5 text-[var(--text)]">
      <Section caption="Font" {...sectionProps("font")}>
        <div role="listbox" aria-label="Font" className="scrollbar-thin max-h-44 overflow-y-auto rounded-xl border border-[var(--border)]" onMouseLeave={() => setPreviewFont(undefined)}>
          {fontList.map((family) => (
            <button
              key={family}
              type="button"
              role="option"
              aria-selected={family === font}
              className="flex w-full items-center justify-between px-3 py-2 text-left text-sm hover:bg-[color-mix(in_srgb,var(--text)_6%,transparent)]"
              onMouseEnter={() => setPreviewFont(family)}
              onClick={() => {
                setFont(family);
                setPreviewFont(undefined);
                activate("font", PEEK_AFTER_PICK_MS);
              }}
            >
              <span>{family}</span>
              {family === font && <FiCheck size={14} aria-hidden="true" className="text-[var(--primary)]" />}
            </button>
          ))}
        </div>
      </Section>

      <Section caption="Text Size" {...sectionProps("size")}>
        <div className="flex items-center gap-3">
          <button type="button" className={stepButton} aria-label="Decrease text size" onClick={() => setFontSize(stepFontSize(fontSize, -1))}>
            <FiMinus size={14} aria-hidden="true" />
          </button>
          <input
            type="range"
            min={MIN_FONT_SIZE}
            max={MAX_FONT_SIZE}
            step={1}
            value={fontSize}
            aria-label="Text size"
            className="min-w-0 flex-1 accent-[var(--primary)]"
            onChange={(event) => setFontSize(Number(event.target.value))}
          />
          <button type="button" className={stepButton} aria-label="Increase text size" onClick={() => setFontSize(stepFontSize(fontSize, 1))}>
            <FiPlus size={14} aria-hidden="true" />
          </button>
          <span className="w-12 text-right text-sm tabular-nums" data-testid="font-size-value">
            {fontSize}px
          </span>
        </div>
      </Section>

      <Section caption="Line Height" {...sectionProps("lineHeight")}>
        <div className="flex items-center gap-3">
          <button type="button" className={stepButton} aria-label="Decrease line height" onClick={() => setLineHeight(stepLineHeight(lineHeight, -1))}>
            <FiMinus size={14} aria-hidden="true" />
          </button>
          <input
            type="range"
            min={MIN_LINE_HEIGHT}
            max={MAX_LINE_HEIGHT}
            step={0.1}
            value={lineHeight}
            aria-label="Line height"
            className="min-w-0 flex-1 accent-[var(--primary)]"
            onChange={(event) => setLineHeight(Number(event.target.value))}
          />
          <button type="button" className={stepButton} aria-label="Increase line height" onClick={() => setLineHeight(stepLineHeight(lineHeight, 1))}>
            <FiPlus size={14} aria-hidden="true" />
          </button>
          <span className="w-10 text-right text-sm tabular-nums" data-testid="line-height-value">
            {lineHeight.toFixed(1)}
          </span>
        </div>
        {lineHeight !== DEFAULT_LINE_HEIGHT && (
          <button type="button" className="text-action self-start text-xs" onClick={() => setLineHeight(DEFAULT_LINE_HEIGHT)}>
            Reset
          </button>
        )}
      </Section>

      <Section caption="Font Color" {...sectionProps("color")}>
        <p className="text-sm text-[var(--muted)]">{chosenColor?.label ?? ""}</p>
        <div className="grid grid-cols-3 gap-2 sm:grid-cols-5" onMouseLeave={() => setPreviewColor(undefined)}>
          {fontColorOptions.map((option) => {
            const chosen = option === chosenColor;
            return (
              <button
                key={option.id}
                type="button"
                aria-pressed={chosen}
                className="flex min-h-[84px] min-w-[84px] flex-col items-center justify-center gap-1.5 rounded-xl border border-[var(--border)] p-2 text-xs"
                onMouseEnter={() => setPreviewColor(option.hex)}
                onClick={() => setColor(option.hex)}
              >
                <span className="h-8 w-8 rounded-full border border-white/10" style={{ background: option.hex }} />
                <span>{option.label}</span>
                <span
                  className={`h-1 w-6 rounded-full ${chosen ? "bg-gradient-to-r from-[var(--primary)] to-[var(--secondary)]" : "bg-[var(--border)]"}`}
                />
              </button>
            );
          })}
        </div>
      </Section>
    </div>
  );
}
