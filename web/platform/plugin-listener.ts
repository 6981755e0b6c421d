// A plugin's own events (a phone plugin's player reports, media buttons, ...),
// as the shell's plugin-listener registration delivers them: the page opens a
// channel and registers it for one event with the plugin's "registerListener"
// command; "remove_listener" ends the registration.
import { Channel } from "./index";
import { callPlugin } from "./plugin-invoke";

export class PluginListener {
  constructor(
    readonly plugin: string,
    readonly event: string,
    private readonly channel: Channel<unknown>,
  ) {}

  get channelId(): number {
    return this.channel.id;
  }

  /** Ends the registration; the handler receives nothing more. */
  async unregister(): Promise<void> {
    await this.channel.close();
    await callPlugin<void>(`plugin:${this.plugin}|remove_listener`, { event: this.event, channelId: this.channel.id });
  }
}

/** Calls `handler` with the payload of every `event` that `plugin` sends. */
export async function addPluginListener<T>(
  plugin: string,
  event: string,
  handler: (payload: T) => void,
): Promise<PluginListener> {
  const channel = new Channel<T>(handler);
  try {
    await callPlugin<void>(`plugin:${plugin}|registerListener`, { event, handler: channel });
  } catch (error) {
    await channel.close().catch(() => {});
    throw error;
  }
  return new PluginListener(plugin, event, channel as Channel<unknown>);
}
