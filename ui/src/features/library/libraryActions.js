// Following and unfollowing from the sidebar (and the page browser): the library changes, and
// the main area follows it.
import { api } from "../../lib/api.js";

export function libraryActions({ loadChannels, loadPlaylists }, mainList) {
  return {
    async onAddChannel(address) {
      await api.addChannel(address);
      await loadChannels();
      await mainList.reloadAll();
    },
    async onRemoveChannel(id) {
      await api.removeChannel(id);
      mainList.leave("channel", id);
      await loadChannels();
    },
    async onAddPlaylist(address) {
      await api.addPlaylist(address);
      await loadPlaylists();
    },
    async onRemovePlaylist(id) {
      await api.removePlaylist(id);
      mainList.leave("playlist", id);
      await loadPlaylists();
    },
  };
}
