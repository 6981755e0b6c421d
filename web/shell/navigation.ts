import type { IconType } from "react-icons";
import { IoHomeOutline, IoLibraryOutline, IoSettingsOutline, IoStorefrontOutline } from "react-icons/io5";
import type { TabId } from "../settings/userSettings";

export interface NavigationTab {
  id: TabId;
  label: string;
  icon: IconType;
}

/** The shell's tabs, in order. */
export const navigation: readonly NavigationTab[] = [
  { id: "home", label: "Home", icon: IoHomeOutline },
  { id: "library", label: "Library", icon: IoLibraryOutline },
  { id: "store", label: "Store", icon: IoStorefrontOutline },
  { id: "settings", label: "Settings", icon: IoSettingsOutline },
];

/** The account button's name: the address before "@", or "Reader" when that is empty. */
export function accountName(email: string): string {
  const at = email.indexOf("@");
  return (at < 0 ? email : email.slice(0, at)) || "Reader";
}
