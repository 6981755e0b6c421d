import { atom } from "jotai";

/** True shows the sign-in dialog. */
export const loginModalOpenAtom = atom(false);
