// The book store as every part of the interface reaches it. The functions are
// module functions, so they are stable across renders and share one state.
import {
  cacheBook,
  getBookLocation,
  getLocalBooks,
  loadBookBytes,
  loadFromCache,
  removeFromCache,
  saveBookLocation,
} from "./bookStore";
import { libraryCloud, type CloudUser } from "./cloud";
import { addStarterBook } from "./starterBook";

const syncBooksToCloud = (user: CloudUser) => libraryCloud().syncBooksToCloud(user);

const bookCache = {
  cacheBook,
  getLocalBooks,
  loadFromCache,
  removeFromCache,
  loadBookBytes,
  saveBookLocation,
  getBookLocation,
  syncBooksToCloud,
  addStarterBook,
};

export type BookCache = typeof bookCache;

export function useBookCache(): BookCache {
  return bookCache;
}
