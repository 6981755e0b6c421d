// The call that the plugin wrappers make: the bridge's invoke, which every
// observer of calls (the command-failure recorder) sees.
import { invoke, type InvokeArgs } from "./index";

export function callPlugin<T>(cmd: string, args?: InvokeArgs): Promise<T> {
  return invoke<T>(cmd, args);
}
