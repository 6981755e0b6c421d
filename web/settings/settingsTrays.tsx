// The trays the settings sentences open: highlighting, Home's reading time,
// theme, background and companion.
import { wallpapers, type Wallpaper } from "../reader/typography";
import { CompanionSprite } from "./CompanionSprite";
import { SettingsTray, TrayOption } from "./SettingsTray";
import { COMPANION_WORDS, HIGHLIGHT_WORDS, HOME_WORDS, themeWords, type SettingsDevice } from "./settingsSentences";
import { WIDE_POPOVER_WIDTH } from "./trayPlacement";
import type { SettingsPreviewValue } from "./pageState";
import type { CompanionType, ThemeSetting } from "./userSettings";

interface TrayBase {
  open: boolean;
  onClose: () => void;
  onPreview: (preview: SettingsPreviewValue | null) => void;
}

const previewWhile = (onPreview: TrayBase["onPreview"], value: SettingsPreviewValue) => (on: boolean) => onPreview(on ? value : null);

export function HighlightTray({ open, onClose, onPreview, value, onChange }: TrayBase & { value: boolean; onChange: (on: boolean) => void }) {
  return (
    <SettingsTray open={open} onClose={onClose} title="Highlighting">
      <div className="settings-option-list">
        {[true, false].map((on) => (
          <TrayOption
            key={String(on)}
            selected={value === on}
            onSelect={() => onChange(on)}
            label={on ? HIGHLIGHT_WORDS.on : HIGHLIGHT_WORDS.off}
            onPreview={previewWhile(onPreview, { kind: "highlight", value: on })}
          >
            <span className="settings-sample-text">
              The rain had stopped. <span className={on ? "settings-sample-highlight" : undefined}>The boats sat quiet on the grey water.</span>
            </span>
          </TrayOption>
        ))}
      </div>
    </SettingsTray>
  );
}

const WEEK_BARS = [12, 22, 8, 30, 4, 4, 4];

export function HomeTray({ open, onClose, value, onChange }: Omit<TrayBase, "onPreview"> & { value: boolean; onChange: (on: boolean) => void }) {
  return (
    <SettingsTray open={open} onClose={onClose} title="Reading time on Home">
      <div className="settings-option-list">
        <TrayOption selected={value} onSelect={() => onChange(true)} label={HOME_WORDS.on}>
          <span className="settings-week-card">
            <span className="settings-week-caption">This week</span>
            <span className="settings-week-title">Reading time</span>
            <span className="settings-week-bars">
              {WEEK_BARS.map((height, day) => (
                <span key={day} className={day === 3 ? "is-today" : undefined} style={{ height }} />
              ))}
            </span>
          </span>
        </TrayOption>
        <TrayOption selected={!value} onSelect={() => onChange(false)} label={HOME_WORDS.off}>
          <span className="settings-sample-text">Home shows only your books.</span>
        </TrayOption>
      </div>
    </SettingsTray>
  );
}

const PAGE_COLOURS = {
  light: { page: "#f7f5ef", border: "#e5e7eb", title: "#1d1d1a", line: "#d1d5db" },
  dark: { page: "#101210", border: "#101210", title: "#f3f0e8", line: "#3a3f3a" },
};

function MiniPage({ scheme }: { scheme: "light" | "dark" }) {
  const colours = PAGE_COLOURS[scheme];
  return (
    <span className="theme-preview-page" style={{ background: colours.page, borderColor: colours.border }}>
      <span style={{ width: "70%", background: colours.title }} className="theme-preview-title" />
      {[100, 90, 95, 60].map((width, line) => (
        <span key={line} style={{ width: `${width}%`, background: colours.line }} className="theme-preview-line" />
      ))}
    </span>
  );
}

export function ThemePreview({ theme }: { theme: ThemeSetting }) {
  return (
    <span className="theme-preview">
      {theme === "system" ? (
        <>
          <MiniPage scheme="light" />
          <MiniPage scheme="dark" />
        </>
      ) : (
        <MiniPage scheme={theme} />
      )}
    </span>
  );
}

export function ThemeTray({ open, onClose, onPreview, value, onChange, device }: TrayBase & { value: ThemeSetting; onChange: (theme: ThemeSetting) => void; device: SettingsDevice }) {
  return (
    <SettingsTray open={open} onClose={onClose} title="Theme" popoverWidth={WIDE_POPOVER_WIDTH}>
      <div className="settings-option-row">
        {(["light", "dark", "system"] as const).map((theme) => (
          <TrayOption
            key={theme}
            className="settings-swatch-option"
            selected={value === theme}
            onSelect={() => onChange(theme)}
            label={themeWords(theme, device)}
            onPreview={previewWhile(onPreview, { kind: "theme", value: theme })}
          >
            <ThemePreview theme={theme} />
          </TrayOption>
        ))}
      </div>
    </SettingsTray>
  );
}

export function BackgroundTray({ open, onClose, onPreview, value, onChange }: TrayBase & { value: Wallpaper | null; onChange: (wallpaper: Wallpaper | null) => void }) {
  const choices: (Wallpaper | null)[] = [...wallpapers, null];
  return (
    <SettingsTray open={open} onClose={onClose} title="Background" popoverWidth={WIDE_POPOVER_WIDTH}>
      <div className="settings-option-grid">
        {choices.map((wallpaper) => (
          <TrayOption
            key={wallpaper?.path ?? "none"}
            className="settings-swatch-option"
            selected={(value?.path ?? null) === (wallpaper?.path ?? null)}
            onSelect={() => onChange(wallpaper)}
            label={wallpaper?.name ?? "nothing"}
            onPreview={previewWhile(onPreview, { kind: "background", value: wallpaper?.path ?? null })}
          >
            {wallpaper ? (
              <img className="settings-wallpaper-swatch" src={wallpaper.path} alt="" />
            ) : (
              <span className="settings-wallpaper-swatch settings-wallpaper-none" aria-hidden="true">
                <svg viewBox="0 0 24 24" width="28" height="28">
                  <circle cx="12" cy="12" r="9" fill="none" stroke="currentColor" strokeWidth="1.6" />
                  <path d="M5.6 18.4L18.4 5.6" stroke="currentColor" strokeWidth="1.6" />
                </svg>
              </span>
            )}
          </TrayOption>
        ))}
      </div>
    </SettingsTray>
  );
}

export function CompanionTray({ open, onClose, onPreview, value, onChange }: TrayBase & { value: CompanionType | null; onChange: (companion: CompanionType | null) => void }) {
  return (
    <SettingsTray open={open} onClose={onClose} title="Reading companion" popoverWidth={WIDE_POPOVER_WIDTH}>
      <div className="settings-option-row">
        {(["cat", "dog", null] as const).map((companion) => (
          <TrayOption
            key={companion ?? "none"}
            className="settings-swatch-option"
            selected={value === companion}
            onSelect={() => onChange(companion)}
            label={COMPANION_WORDS[companion ?? "none"]}
            onPreview={previewWhile(onPreview, { kind: "companion", value: companion })}
          >
            {companion ? (
              <span className="settings-companion-swatch">
                <CompanionSprite type={companion} playing={value === companion} />
              </span>
            ) : (
              <span className="settings-companion-swatch settings-companion-none" aria-hidden="true" />
            )}
          </TrayOption>
        ))}
      </div>
      <p className="settings-tray-note">Your companion follows along as you make progress in a book.</p>
    </SettingsTray>
  );
}
