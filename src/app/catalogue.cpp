#include "app/catalogue.h"

namespace pravel {

namespace {

const std::map<std::string, std::string, std::less<>> kMessages = {
    {"wayland",
     "Stai usando una sessione Wayland: il tecnico vedrà lo schermo solo dopo il tuo consenso di sistema e potrebbe non poter usare mouse e tastiera. Se puoi, esci e rientra scegliendo la sessione «X11» (o «Xorg»)."},
    {"invalid",
     "Controlla i campi indicati."},
    {"network",
     "Non riesco a raggiungere Morvik. Controlla la connessione a internet e riprova."},
    {"already_open",
     "Hai già una richiesta di assistenza aperta."},
    {"rate_limited",
     "Troppe richieste, riprova più tardi oppure chiamaci."},
    {"queue_full",
     "In questo momento ci sono troppe richieste in coda. Riprova tra poco oppure chiamaci."},
    {"server_error",
     "Il servizio Morvik non ha risposto correttamente. Riprova tra poco."},
    {"unauthorized",
     "La richiesta non è più valida. Aprine una nuova."},
    {"failed",
     "La sessione è stata chiusa per un errore. Aprine una nuova."},
    {"rustdesk_already_running",
     "RustDesk è già aperto su questo computer. Chiudilo e riprova."},
    {"unsupported_platform",
     "Questo sistema non è ancora supportato da Morvik Pravel."},
    {"download_failed",
     "Non riesco a scaricare il programma di collegamento. Controlla la connessione e riprova."},
    {"relay_unreachable",
     "Il server di collegamento Morvik non risponde. Controlla che la rete non blocchi la connessione."},
    {"rustdesk_exited",
     "Il programma di collegamento si è chiuso. La sessione è terminata."},
    {"console_unreachable",
     "Il collegamento con Morvik si è interrotto: per sicurezza la sessione è stata chiusa."},
    {"teardown_incomplete",
     "Non sono riuscito a chiudere del tutto il collegamento. Riavvia il computer."},
    {"foreign_ipc_dir",
     "Un altro utente di questo computer occupa la cartella temporanea del collegamento: per sicurezza non lo avvio. Chiedi a chi gestisce il computer di riavviarlo e riprova."},
    {"unsafe_ipc_dir",
     "Il sistema non è in uno stato sicuro per avviare il collegamento. Riavvia il computer e riprova."},
    {"cancelled",
     "Richiesta annullata. Nessuno si è collegato e i file temporanei sono stati rimossi."},
    {"stopped_by_you",
     "Assistenza terminata. Il collegamento è chiuso e i file temporanei sono stati rimossi."},
    {"closed_by_you",
     "Assistenza terminata. Il collegamento è chiuso e i file temporanei sono stati rimossi."},
    {"technician_closed",
     "Il tecnico ha chiuso la sessione. Il collegamento è chiuso e i file temporanei sono stati rimossi."},
    {"expired",
     "La sessione ha raggiunto il tempo massimo ed è stata chiusa."},
};

}  // namespace

const std::map<std::string, std::string, std::less<>>& messages() { return kMessages; }

std::string_view message(std::string_view code) {
  auto it = kMessages.find(code);
  return it == kMessages.end() ? std::string_view() : std::string_view(it->second);
}

bool isCtrlChar(char32_t cp) {
  for (const CharRange& r : ctrlChars)
    if (cp >= r.lo && cp <= r.hi) return true;
  return false;
}

}  // namespace pravel
