import { createStore, Provider } from "jotai";
import type { ReactNode } from "react";

/** A wrapper with a fresh atom store, so tests share no state. */
export function freshStore() {
  const store = createStore();
  const wrapper = ({ children }: { children: ReactNode }) => <Provider store={store}>{children}</Provider>;
  return { store, wrapper };
}
