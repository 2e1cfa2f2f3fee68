#include "app/catalogue.h"

namespace pravel {

namespace {

const std::map<std::string, std::string, std::less<>> kMessages = {
    {"wayland",
     "Stai usando una sessione Wayland: il tecnico vedrà lo schermo solo dopo il tuo consenso di sistema e potrebbe non poter usare mouse e tastiera. Se puoi, esci e rientra scegliendo la sessione «X11» (o «Xorg»)."},
    {"terminal_permissions",
     "Sul Mac, in modalità testo, RustDesk usa i permessi dell'app da cui hai avviato Morvik Pravel, di solito il Terminale. Prima di inviare la richiesta, in Impostazioni di Sistema > Privacy e sicurezza, concedi al Terminale «Registrazione schermo» e «Accessibilità»."},
    {"invalid",
     "Controlla i campi indicati."},
    {"network",
     "Non riesco a raggiungere Morvik. Controlla la connessione a internet e riprova."},
    {"proxy_auth",
     "Il proxy della tua rete chiede un nome utente e una password, e quelli impostati su questo computer mancano o non sono stati accettati. Chiedi al reparto informatico quali usare, poi riprova."},
    {"tls_untrusted",
     "La connessione a Morvik non è attendibile: qualcosa nella rete ne sostituisce il certificato. Se la tua azienda controlla il traffico, chiedi al reparto informatico di installare il suo certificato su questo computer."},
    {"proxy_relay_refused",
     "Il proxy della tua rete non lascia passare il collegamento remoto. Chiedi al reparto informatico di consentire le connessioni verso il server di collegamento Morvik."},
    {"proxy_relay_auth",
     "Il proxy della tua rete chiede un tipo di accesso che il programma di collegamento non supporta: il programma può usare solo un nome utente e una password. Chiedi al reparto informatico di consentire le connessioni verso il server di collegamento Morvik."},
    {"proxy_credentials",
     "Il nome utente o la password del proxy della tua rete contengono caratteri che il programma di collegamento non sa leggere. Chiedi al reparto informatico di usare solo lettere, cifre e simboli comuni, oppure di consentire il server di collegamento Morvik senza proxy."},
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
    {"rustdesk_agent_running",
     "RustDesk è installato su questo computer e si riapre da solo, quindi il collegamento non può partire. Chiamaci e troviamo insieme un altro modo per aiutarti."},
    {"rustdesk_unknown",
     "Non riesco a controllare se RustDesk è già aperto su questo computer. Riprova tra poco; se succede ancora, riavvia il computer."},
    {"unsupported_platform",
     "Questo sistema non è ancora supportato da Morvik Pravel."},
    {"download_failed",
     "Non riesco a scaricare il programma di collegamento. Controlla la connessione e riprova."},
    {"no_space",
     "Sul disco non c'è abbastanza spazio per il programma di collegamento. Libera almeno 300 MB e riprova."},
    {"relay_unreachable",
     "Il server di collegamento Morvik non risponde. Controlla che la rete non blocchi la connessione."},
    {"relay_key_mismatch",
     "Il server di collegamento Morvik non ha riconosciuto la sessione: il problema è nostro, non del tuo computer. Chiamaci e lo risolviamo."},
    {"rustdesk_exited",
     "Il programma di collegamento si è chiuso. La sessione è terminata."},
    {"libcurl_too_old",
     "La libreria di rete di questo computer (libcurl) è troppo vecchia per Morvik Pravel. Aggiorna il sistema operativo e riprova."},
    {"unsafe_install",
     "Morvik Pravel è installato in un modo che permette ad altri di modificarlo: per sicurezza non posso continuare. Chiedi a chi gestisce questo computer di installarlo di nuovo."},
    {"console_unreachable",
     "Il collegamento con Morvik si è interrotto: per sicurezza la sessione è stata chiusa."},
    {"teardown_incomplete",
     "Non sono riuscito a chiudere del tutto il collegamento. Riavvia il computer."},
    {"foreign_ipc_dir",
     "Un altro utente di questo computer occupa la cartella temporanea del collegamento, quindi per sicurezza il collegamento non parte. Chiedi a chi gestisce questo computer di riavviarlo, poi riprova."},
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

// For error views that come without a request code, where the sentence above
// would not fit: Submit refusing a new request while an earlier clean-up is
// unfinished cannot be mended by a restart alone.
const std::map<std::string, std::string, std::less<>> kWithoutCode = {
    {"teardown_incomplete",
     "Un collegamento precedente non è stato chiuso del tutto, quindi non posso inviare una nuova richiesta. Riavvia il computer e apri di nuovo Morvik Pravel; se il problema si ripresenta, chiamaci."},
};

}  // namespace

namespace texts {

const std::string_view kTitle = "Morvik Pravel — richiesta di assistenza remota";
const std::string_view kNotice = "ATTENZIONE: {}";
const std::string_view kIntro = "Un tecnico Morvik riceverà la richiesta e si collegherà a questo computer.";

const std::string_view kNameLabel = "Nome e cognome";
const std::string_view kCompanyLabel = "Azienda";
const std::string_view kContactLabel = "Telefono o email";
const std::string_view kContactHint = "ti richiamiamo qui se la connessione non parte";
const std::string_view kProblemLabel = "Di cosa hai bisogno? (facoltativo)";
const std::string_view kBounds = "Serve un valore fra {} e {} caratteri.";
const std::string_view kNoInput = "Nessun dato inserito: richiesta non inviata.";

const std::string_view kSending = "Invio della richiesta…";
const std::string_view kWaitCode = "Richiesta inviata. Se ti chiamiamo, comunica questo codice: {}";
const std::string_view kWaitNoCode = "Richiesta inviata.";
const std::string_view kWaitHold = "In attesa del tecnico. Lascia aperto questo terminale.";
const std::string_view kOutOfHours = "Siamo fuori orario: la richiesta resta in coda e ti ricontattiamo al recapito indicato.";
const std::string_view kConnecting = "{} (tecnico Morvik) ha preso in carico la richiesta. Preparo il collegamento sicuro…";
const std::string_view kConnectingNoName = "Un tecnico Morvik ha preso in carico la richiesta. Preparo il collegamento sicuro…";
const std::string_view kLive = "SESSIONE ATTIVA: {} vede il tuo schermo e può usare mouse e tastiera{}.";
const std::string_view kLiveNoName = "SESSIONE ATTIVA: il tecnico vede il tuo schermo e può usare mouse e tastiera{}.";
const std::string_view kLiveEnds = ", termina da sola alle {}";
const std::string_view kOffline = "Collegamento con Morvik interrotto, sto riprovando…";
const std::string_view kNoTechnician = "Nessun tecnico disponibile ora. La richiesta {} resta registrata e ti ricontattiamo al recapito indicato.";
const std::string_view kNoTechnicianNoCode = "Nessun tecnico disponibile ora. La richiesta resta registrata e ti ricontattiamo al recapito indicato.";
const std::string_view kError = "Errore: {}";
const std::string_view kNotStarted = "Il collegamento non è partito. Riprova, oppure comunica al tecnico il codice {}.";
const std::string_view kNotStartedNoCode = "Il collegamento non è partito. Riprova, oppure chiamaci.";

const std::string_view kWatchHint = "Scrivi q e premi Invio per terminare (oppure Ctrl+C).";

const std::string_view kNoStateDir = "dir di stato non disponibile: {}";
const std::string_view kStateDirTaken =
    "La cartella di lavoro {} appartiene a un altro utente, quindi per sicurezza Morvik Pravel non la usa. "
    "Chiedi a chi gestisce questo computer di eliminarla, poi apri di nuovo Morvik Pravel.";
const std::string_view kAlreadyOpen = "Morvik Pravel è già aperto.";
const std::string_view kLockUnusable =
    "Morvik Pravel non riesce ad avviarsi perché non può usare un suo file di lavoro. Riavvia il computer e riprova; "
    "se succede ancora, chiamaci.";
const std::string_view kLeftovers = "pulizia residui: {}";
const std::string_view kNoReaper = "reaper non avviato: {}";
const std::string_view kBadConsoleURL = "indirizzo della Console non valido: {}";
const std::string_view kInternalError = "errore interno";

const std::string_view kWindowNotOpened = "Impossibile aprire la finestra di Morvik Pravel.";
const std::string_view kWindowNotReady = "Impossibile inizializzare la finestra.";
const std::string_view kBadArguments = "argomenti non validi";

const std::string_view kFlagSyntax = "«{}» non è un'opzione scritta correttamente";
const std::string_view kFlagUnknown = "l'opzione -{} non esiste";
const std::string_view kFlagValue = "il valore «{}» non va bene per l'opzione -{}: usa true o false";
const std::string_view kUsage = "Uso di morvik-pravel:";
const std::string_view kHelpReap = "uso interno: attende la fine dell'app e ripulisce se è morta male";
const std::string_view kHelpVersion = "stampa la versione";
const std::string_view kHelpCli = "modalità testo, senza finestra";
const std::string_view kHelpProbe = "uso interno: esce 0 se il binario si carica (librerie grafiche presenti)";
const std::string_view kHelpScreenPerm =
    "uso interno: stampa 1 se macOS consente di registrare lo schermo, altrimenti 0";

}  // namespace texts

const std::map<std::string, std::string, std::less<>>& messages() { return kMessages; }

std::string_view message(std::string_view code) {
  auto it = kMessages.find(code);
  return it == kMessages.end() ? std::string_view() : std::string_view(it->second);
}

const std::map<std::string, std::string, std::less<>>& messagesWithoutCode() { return kWithoutCode; }

std::string errorSentence(std::string_view code, std::string_view requestCode) {
  if (requestCode.empty()) {
    if (auto it = kWithoutCode.find(code); it != kWithoutCode.end()) return it->second;
    std::string_view m = message(code);
    return std::string(m.empty() ? texts::kNotStartedNoCode : m);
  }
  std::string_view m = message(code);
  return m.empty() ? fill(texts::kNotStarted, {requestCode}) : std::string(m);
}

std::string fill(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  const std::string_view* next = values.begin();
  for (size_t i = 0; i < text.size();) {
    if (next != values.end() && text.compare(i, 2, "{}") == 0) {
      out.append(*next++);
      i += 2;
    } else {
      out += text[i++];
    }
  }
  return out;
}

bool isCtrlChar(char32_t cp) {
  for (const CharRange& r : ctrlChars)
    if (cp >= r.lo && cp <= r.hi) return true;
  return false;
}

}  // namespace pravel
