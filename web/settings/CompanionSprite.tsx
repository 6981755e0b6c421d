// The companion's animation at a given size, looping, drawn pixelated.
import type { AnimationItem } from "lottie-web";
import { useEffect, useRef } from "react";
import { COMPANION_SCALE, useCompanionAnimation } from "../reader/companionAnimation";
import type { CompanionType } from "./userSettings";

export interface CompanionSpriteProps {
  type: CompanionType;
  playing: boolean;
  size?: number;
  className?: string;
}

export function CompanionSprite({ type, playing, size = 56, className }: CompanionSpriteProps) {
  const animationData = useCompanionAnimation(type);
  const host = useRef<HTMLDivElement>(null);
  const item = useRef<AnimationItem | null>(null);

  const playingRef = useRef(playing);
  playingRef.current = playing;

  useEffect(() => {
    const container = host.current;
    if (!animationData || !container) return;
    let animation: AnimationItem | null = null;
    let live = true;
    // The light player (SVG only, no expressions, so no eval), loaded with the first sprite.
    void import("lottie-web/build/player/lottie_light").then(({ default: lottie }) => {
      if (!live) return;
      animation = lottie.loadAnimation({
        container,
        renderer: "svg",
        loop: true,
        autoplay: playingRef.current,
        // Each player mutates its data; every sprite gets its own copy.
        animationData: structuredClone(animationData),
      });
      item.current = animation;
    });
    return () => {
      live = false;
      animation?.destroy();
      item.current = null;
    };
  }, [animationData]);

  useEffect(() => {
    if (playing) item.current?.play();
    else item.current?.goToAndStop(0, true);
  }, [playing]);

  if (!animationData) return null;
  return (
    <div
      ref={host}
      aria-hidden="true"
      className={["companion-sprite", className].filter(Boolean).join(" ")}
      style={{ width: size, height: size, transform: `scale(${COMPANION_SCALE[type]})`, imageRendering: "pixelated" }}
    />
  );
}
