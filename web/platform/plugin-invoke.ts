// The call that the plugin wrappers below make. By default the bridge's own
// invoke; the interface routes them through its command wrapper at start-up
// (routePluginCalls), so plugin failures are recorded like any command's.
import { invoke, type InvokeArgs } from "./index";

export type Invoke = <T>(cmd: string, args?: InvokeArgs) => Promise<T>;

let current: Invoke = (cmd, args) => invoke(cmd, args);

export function routePluginCalls(through: Invoke): void {
  current = through;
}

export function callPlugin<T>(cmd: string, args?: InvokeArgs): Promise<T> {
  return current<T>(cmd, args);
}
