// What the Store needs to know of the library to tell "In Library" from "Add
// to Library": the local books' file names and content keys (read only inside
// the app's window, again on every local-library change and whenever the cloud
// books change) and the cloud `books` rows the client holds.
import { useEffect, useState } from "react";
import { isBridgeAvailable } from "../platform";
import { subscribeToLocalLibraryChanges } from "../library/bookStore";
import { useCloudAuth, useCloudBookRows } from "../library/cloud";
import { useBookCache } from "../library/useBookCache";
import type { CloudBookKey, LocalBookKey } from "./downloads";

export function useLibraryKnowledge(): { localBooks: LocalBookKey[]; cloudBooks: CloudBookKey[] } {
  const { user } = useCloudAuth();
  const rows = useCloudBookRows(user);
  const { getLocalBooks } = useBookCache();
  const [localBooks, setLocalBooks] = useState<LocalBookKey[]>([]);
  const [changes, setChanges] = useState(0);

  useEffect(() => subscribeToLocalLibraryChanges(() => setChanges((n) => n + 1)), []);

  useEffect(() => {
    if (!isBridgeAvailable()) return;
    let current = true;
    void getLocalBooks().then((books) => {
      if (current) setLocalBooks(books.map(({ filename, contentKey }) => ({ filename, contentKey })));
    });
    return () => {
      current = false;
    };
  }, [getLocalBooks, rows, changes]);

  const cloudBooks = rows.map(({ key, originalFilename, storagePath }) => ({
    key,
    originalFilename,
    storagePath: typeof storagePath === "string" ? storagePath : null,
  }));
  return { localBooks, cloudBooks };
}
