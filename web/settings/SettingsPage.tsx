// The Settings tab: the settings as three sentences whose underlined words
// open trays, a preview pane in wide windows, and the account, storage and
// about links beneath.
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { Fragment, useCallback, useEffect, useMemo, type MouseEvent } from "react";
import { AccountTray } from "../account/AccountTray";
import { useEnsureAccount } from "../account/account";
import { db } from "../account/db";
import { loginModalOpenAtom } from "../account/loginState";
import { resolveTtsModelId, TTS_MODEL_OPTIONS } from "../read-aloud/models";
import { getSystemTheme, resolveWallpaper, wallpapers } from "../reader/typography";
import { isMobilePlatform, useIsMobile } from "../shell/device";
import { getSpeakerForModel, resolveTtsEngine, ttsEngineAtom, ttsHighlightEnabledAtom, ttsSettingsAtom, TTS_VOICES_BY_MODEL } from "../read-aloud/settings";
import { VoiceTray } from "../read-aloud/VoiceTray";
import { Extensions } from "../store/Extensions";
import { AboutTray } from "./AboutTray";
import { openSettingsTrayAtom, previewingLabel, SENTENCE_OF_TRAY, settingsPreviewAtom, settingsTrayAnchorAtom, type SettingsTrayName } from "./pageState";
import { buildSettingsSentences } from "./settingsSentences";
import { SettingsPreview } from "./SettingsPreview";
import { BackgroundTray, CompanionTray, HighlightTray, HomeTray, ThemeTray } from "./settingsTrays";
import { StorageTray } from "./StorageTray";
import { PREVIEW_MIN_WIDTH } from "./trayPlacement";
import "./settings.css";
import {
  readingBuddySettingsAtom,
  settingsPageAtom,
  settingsSpotlightTargetAtom,
  showReadingHistoryAtom,
  themeAtom,
  wallpaperAtom,
  type CompanionType,
} from "./userSettings";

export function Settings() {
  const [page, setPage] = useAtom(settingsPageAtom);
  if (page === "extensions") return <Extensions onBack={() => setPage("main")} />;
  return <SettingsSentences />;
}

const wallpaperName = (path: string) => wallpapers.find((wallpaper) => wallpaper.path === path)?.name ?? null;

export function SettingsSentences() {
  useEnsureAccount();
  const { user } = db.useAuth();
  const device = isMobilePlatform() ? "phone" : "computer";
  const showPreview = !useIsMobile(PREVIEW_MIN_WIDTH);

  const [openTray, setOpenTray] = useAtom(openSettingsTrayAtom);
  const setAnchor = useSetAtom(settingsTrayAnchorAtom);
  const [preview, setPreview] = useAtom(settingsPreviewAtom);
  const [spotlight, setSpotlight] = useAtom(settingsSpotlightTargetAtom);
  const setPage = useSetAtom(settingsPageAtom);
  const setLoginOpen = useSetAtom(loginModalOpenAtom);

  const ttsSettings = useAtomValue(ttsSettingsAtom);
  const [, setEngine] = useAtom(ttsEngineAtom);
  const [highlighting, setHighlighting] = useAtom(ttsHighlightEnabledAtom);
  const [theme, setTheme] = useAtom(themeAtom);
  const [storedWallpaper, setWallpaper] = useAtom(wallpaperAtom);
  const [showReadingHistory, setShowReadingHistory] = useAtom(showReadingHistoryAtom);
  const [buddy, setBuddy] = useAtom(readingBuddySettingsAtom);

  const engine = resolveTtsEngine(ttsSettings, device === "phone");
  const usesSystemVoice = engine === "native";
  const modelId = resolveTtsModelId(ttsSettings.modelId);
  const speakerId = getSpeakerForModel(ttsSettings, modelId);
  const voiceName = TTS_VOICES_BY_MODEL[modelId].find((voice) => voice.speakerId === speakerId)?.label ?? "Ovrel";
  const modelName = TTS_MODEL_OPTIONS.find((option) => option.id === modelId)?.name ?? "Ovrel";
  const wallpaper = resolveWallpaper(storedWallpaper);
  const companion: CompanionType | null = buddy.showReadingBuddy ? buddy.companionType : null;

  const closeTray = useCallback(() => {
    setOpenTray(null);
    setPreview(null);
    setSpotlight(null);
  }, [setOpenTray, setPreview, setSpotlight]);

  const openTrayFrom = (tray: SettingsTrayName) => (event: MouseEvent<HTMLElement>) => {
    setAnchor(event.currentTarget);
    setPreview(null);
    setOpenTray(tray);
  };

  useEffect(() => {
    if (spotlight !== "tts-voice-model") return;
    setAnchor(null);
    setOpenTray("voice");
  }, [spotlight, setAnchor, setOpenTray]);

  // Leaving the page closes whatever tray it had open.
  useEffect(() => () => closeTray(), [closeTray]);

  const sentences = useMemo(
    () =>
      buildSettingsSentences({
        device,
        usesPhoneVoice: usesSystemVoice,
        voiceName,
        highlightWords: highlighting,
        theme: theme ?? "dark",
        backgroundName: wallpaper?.name ?? null,
        companion,
        showReadingHistory,
      }),
    [device, usesSystemVoice, voiceName, highlighting, theme, wallpaper, companion, showReadingHistory],
  );

  const openSentence = openTray ? SENTENCE_OF_TRAY[openTray] : undefined;
  const faded = (sentence: number | null) => openTray !== null && sentence !== openSentence;

  const previewTheme = preview?.kind === "theme" ? preview.value : (theme ?? "dark");
  const shownWallpaper = preview?.kind === "background" ? (wallpapers.find((w) => w.path === preview.value) ?? null) : wallpaper;
  const shownCompanion = preview?.kind === "companion" ? preview.value : companion;
  const shownHighlighting = preview?.kind === "highlight" ? preview.value : highlighting;

  const chooseCompanion = (choice: CompanionType | null) =>
    setBuddy((current) => ({ ...current, showReadingBuddy: choice !== null, companionType: choice ?? current.companionType }));

  return (
    <div className="settings-page">
      <div className="settings-column">
        <h1 className="settings-heading">Settings</h1>
        {sentences.map((parts, index) => (
          <p key={index} className="settings-sentence" data-faded={faded(index) || undefined}>
            {parts.map((part, at) =>
              part.kind === "text" ? (
                <Fragment key={at}>{part.text}</Fragment>
              ) : (
                <button
                  key={at}
                  type="button"
                  className="settings-value"
                  data-active={openTray === part.tray || undefined}
                  aria-haspopup="dialog"
                  aria-expanded={openTray === part.tray}
                  onClick={openTrayFrom(part.tray)}
                >
                  {part.text}
                </button>
              ),
            )}
          </p>
        ))}
        <p className="settings-hint" data-faded={openTray !== null || undefined}>
          {device === "phone" ? "Tap" : "Click"} an underlined word to change it.
        </p>
        <footer className="settings-footer" data-faded={(openSentence !== undefined && openSentence !== null) || undefined}>
          {user ? (
            <p>
              Your books sync to every device. Signed in as{" "}
              <button type="button" className="settings-link" onClick={openTrayFrom("account")}>
                {user.email}
              </button>
              .
            </p>
          ) : (
            <p>
              Your books stay on this {device}.{" "}
              <button type="button" className="settings-link" onClick={() => setLoginOpen(true)}>
                Sign in
              </button>{" "}
              to sync them.
            </p>
          )}
          <nav className="settings-footer-links" aria-label="More settings">
            <button type="button" className="settings-link" onClick={() => setPage("extensions")}>
              Extensions
            </button>
            <button type="button" className="settings-link" onClick={openTrayFrom("storage")}>
              Storage
            </button>
            <button type="button" className="settings-link" onClick={openTrayFrom("about")}>
              About
            </button>
          </nav>
        </footer>
      </div>
      {showPreview && (
        <SettingsPreview
          theme={previewTheme === "system" ? getSystemTheme() : previewTheme}
          wallpaper={shownWallpaper}
          companion={shownCompanion}
          highlighting={shownHighlighting}
          usesSystemVoice={usesSystemVoice}
          device={device}
          voiceName={voiceName}
          modelId={modelId}
          modelName={modelName}
          speakerId={speakerId}
          previewingLabel={preview ? previewingLabel(preview, device, wallpaperName) : null}
        />
      )}

      <VoiceTray open={openTray === "voice"} onClose={closeTray} engine={engine} onEngineChange={setEngine} device={device} />
      <HighlightTray open={openTray === "highlight"} onClose={closeTray} onPreview={setPreview} value={highlighting} onChange={setHighlighting} />
      <ThemeTray open={openTray === "theme"} onClose={closeTray} onPreview={setPreview} value={theme ?? "dark"} onChange={setTheme} device={device} />
      <BackgroundTray open={openTray === "background"} onClose={closeTray} onPreview={setPreview} value={wallpaper} onChange={setWallpaper} />
      <CompanionTray open={openTray === "companion"} onClose={closeTray} onPreview={setPreview} value={companion} onChange={chooseCompanion} />
      <HomeTray open={openTray === "home"} onClose={closeTray} value={showReadingHistory} onChange={setShowReadingHistory} />
      {openTray === "account" && (
        <div className="settings-account-layer">
          <AccountTray open onClose={closeTray} />
        </div>
      )}
      <StorageTray open={openTray === "storage"} onClose={closeTray} />
      <AboutTray open={openTray === "about"} onClose={closeTray} />
    </div>
  );
}
